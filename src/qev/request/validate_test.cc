/*
 * Checks record validation by comparing the exact problem lines, in order, for sample records. One
 * test covers the rules for single members, the other the paths and ordering of problems in nested
 * records.
 */
#include "qev/request/validate.h"

#include <gtest/gtest.h>

#include "qev/shape/testdata/kitchen_sink.h"

namespace {

namespace s = qev::shape;
using qev::request::ErrInvalidParams;
using qev::shape::testdata::KitchenSink;
using qev::shape::testdata::Node;
using qev::shape::testdata::Tag;

// Problems: the problem lines of a check ("" for no error).
std::vector<std::string> Problems(const errors::Error& err) {
  // An error of another type fails the test and yields an empty list, so the null pointer is never
  // followed.
  std::vector<std::string> out;
  if (!err) return out;
  const auto* params = err.As<ErrInvalidParams>();
  EXPECT_NE(params, nullptr) << err.Text();
  if (params == nullptr) return out;
  for (const auto& e : params->Errs()) out.push_back(e->Text());
  return out;
}

// Sets the one required member, so each row built on it shows a single deviation.
KitchenSink Valid() { return KitchenSink().SetName("n"); }

TEST(ValidateRecord, MemberRules) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    KitchenSink in;
    V want;
  };
  // Absent and empty differ: an absent Name breaks the required rule, while "" is present with
  // length 0, below the minimum of 1. Likewise an empty Names is reported, but an absent one is
  // skipped.
  const Case cases[] = {
      {"valid", Valid(), {}},
      {"required absent", KitchenSink(),
       {"ParamRequiredError: missing required field, KitchenSink.Name."}},
      {"required present but empty: only the minimum", KitchenSink().SetName(""),
       {"ParamMinLenError: minimum field size of 1, KitchenSink.Name."}},
      {"integer below its minimum", Valid().SetCount(0),
       {"ParamMinValueError: minimum field value of 1, KitchenSink.Count."}},
      {"integer at its minimum", Valid().SetCount(1), {}},
      {"fractional minimum", Valid().SetRatio(0.25),
       {"ParamMinValueError: minimum field value of 0.5, KitchenSink.Ratio."}},
      {"present empty list", Valid().SetNames({}),
       {"ParamMinLenError: minimum field size of 1, KitchenSink.Names."}},
      {"absent list with a minimum", Valid(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Problems(c.in.Validate()), c.want);
  }
}

// Direct checks of all members come before any nested record, so Name and Count precede Tag.
// Tags[0] is valid and silent, yet the following elements keep their indexes 1 and 2.
TEST(ValidateRecord, NestedRecordsAfterDirectChecks) {
  KitchenSink in;
  in.SetCount(0)
      .SetTag(Tag())
      .SetTags({Tag().SetKey("ok"), Tag(), Tag().SetKey("")})
      .SetTagMap({{"web", Tag().SetKey("")}})
      .SetRoot(Node().SetName("r").SetChildren({Node().SetName("a"), Node().SetNext(Node())}));
  EXPECT_EQ(Problems(in.Validate()),
            (std::vector<std::string>{
                "ParamRequiredError: missing required field, KitchenSink.Name.",
                "ParamMinValueError: minimum field value of 1, KitchenSink.Count.",
                "ParamRequiredError: missing required field, KitchenSink.Tag.Key.",
                "ParamRequiredError: missing required field, KitchenSink.Tags[1].Key.",
                "ParamMinLenError: minimum field size of 1, KitchenSink.Tags[2].Key.",
                "ParamMinLenError: minimum field size of 1, KitchenSink.TagMap[web].Key.",
                "ParamRequiredError: missing required field, KitchenSink.Root.Children[1].Name.",
                "ParamRequiredError: missing required field, "
                "KitchenSink.Root.Children[1].Next.Name.",
            }));
  // The first 47 characters are the heading with its line break; its count of 8 includes the
  // nested problems.
  EXPECT_EQ(in.Validate().Text().substr(0, 47),
            "InvalidParameter: 8 validation error(s) found.\n");
}

}  // namespace
