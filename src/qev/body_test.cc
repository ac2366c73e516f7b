/*
 * Tests the body wrapper over a stream, over an in-memory reader and over nothing, and then the
 * helpers that measure and copy a seekable body. Moving the in-memory position first shows that
 * lengths count from there and that the position is put back. BrokenSeeker supplies the read and
 * seek errors that the helpers must pass on.
 */
#include "qev/body.h"

#include <gtest/gtest.h>

#include "fakes/sdk_readers.h"

namespace {

using qev::ReaderSeekerCloser;
using qev::http::StringReader;
using testing_fakes::StreamReader;

// BrokenSeeker: a seekable reader whose seeks fail from a given call on.
class BrokenSeeker : public qev::http::ReadSeeker {
 public:
  explicit BrokenSeeker(int fail_from) : fail_from_(fail_from) {}
  std::expected<size_t, std::string> Read(char*, size_t) override {
    return std::unexpected("read failed");
  }
  std::expected<int64_t, std::string> Seek(int64_t, int) override {
    // The count is raised before the comparison, so 1 fails the very first seek, while a number
    // above the calls made leaves them all working.
    if (++calls_ >= fail_from_) return std::unexpected("seek failed");
    return 0;
  }

 private:
  int fail_from_;
  int calls_ = 0;
};

TEST(ReaderSeekerCloser, OverAStream) {
  auto stream = std::make_shared<StreamReader>("abc");
  ReaderSeekerCloser r(stream);
  EXPECT_FALSE(r.IsSeeker());
  EXPECT_FALSE(qev::IsReaderSeekable(&r));
  // The wrapper reports 0 whatever the offset and does not touch the stream, so all 3 bytes can
  // still be read below.
  EXPECT_EQ(r.Seek(5, 0), 0);
  EXPECT_FALSE(r.HasLen().has_value());
  EXPECT_EQ(r.GetLen(), -1);
  EXPECT_EQ(qev::SeekerLen(r), -1);
  char buf[8];
  EXPECT_EQ(r.Read(buf, sizeof buf), 3u);
  r.Close();
  EXPECT_EQ(stream->closed, 1);
}

TEST(ReaderSeekerCloser, OverAnInMemoryReaderAndOverNothing) {
  auto mem = std::make_shared<StringReader>("0123456789");
  ReaderSeekerCloser r(mem);
  EXPECT_TRUE(r.IsSeeker());
  EXPECT_TRUE(qev::IsReaderSeekable(&r));
  EXPECT_EQ(r.HasLen(), 10);
  EXPECT_EQ(r.GetLen(), 10);
  EXPECT_EQ(r.Seek(4, 0), 4);
  // The length is what remains unread: 10 bytes less the 4 skipped.
  EXPECT_EQ(r.GetLen(), 6);

  ReaderSeekerCloser none;
  char buf[4];
  EXPECT_EQ(none.Read(buf, sizeof buf), 0u);
  EXPECT_FALSE(none.IsSeeker());
  EXPECT_EQ(none.GetLen(), -1);
  none.Close();

  EXPECT_FALSE(qev::IsReaderSeekable(nullptr));
  StreamReader plain("x");
  EXPECT_FALSE(qev::IsReaderSeekable(&plain));
  EXPECT_TRUE(qev::IsReaderSeekable(mem.get()));
}

TEST(SeekerLen, MeasuresFromThePositionAndLeavesIt) {
  StringReader r("0123456789");
  ASSERT_EQ(r.Seek(7, 0), 7);
  EXPECT_EQ(qev::seekerLen(r), 3);
  EXPECT_EQ(r.Seek(0, 1), 7);
  ASSERT_EQ(r.Seek(0, 2), 10);
  EXPECT_EQ(qev::SeekerLen(r), 0);

  // seekerLen seeks three times, to learn the position, to reach the end and to go back; the
  // values 1 to 3 break each of these in turn.
  for (int fail_from = 1; fail_from <= 3; ++fail_from) {
    SCOPED_TRACE(fail_from);
    BrokenSeeker b(fail_from);
    auto n = qev::seekerLen(b);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().Text(), "seek failed");
  }
}

TEST(CopySeekableBody, CopiesTheRestAndSeeksBack) {
  StringReader r("0123456789");
  ASSERT_EQ(r.Seek(4, 0), 4);
  std::string out;
  auto res = qev::CopySeekableBody([&](std::string_view s) { out.append(s); }, r);
  EXPECT_FALSE(res.err);
  EXPECT_EQ(res.n, 6);
  EXPECT_EQ(out, "456789");
  EXPECT_EQ(r.Seek(0, 1), 4);

  // With 99 the opening seek works, so the error comes from the first read, before anything is
  // counted.
  BrokenSeeker broken(99);
  res = qev::CopySeekableBody([&](std::string_view) {}, broken);
  EXPECT_EQ(res.err.Text(), "read failed");
  EXPECT_EQ(res.n, 0);
}

}  // namespace
