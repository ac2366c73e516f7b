#include "qev/request/invalid_params.h"

#include <gtest/gtest.h>

namespace {

using namespace qev::request;

TEST(ErrInvalidParam, KindsCodesAndMessages) {
  struct Case {
    std::shared_ptr<ErrInvalidParam> err;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {NewErrParamRequired("RoleSessionName").Clone(), "ParamRequiredError",
       "missing required field, RoleSessionName."},
      {NewErrParamMinLen("ExternalId", 2).Clone(), "ParamMinLenError",
       "minimum field size of 2, ExternalId."},
      {NewErrParamMinValue("Duration", 900).Clone(), "ParamMinValueError",
       "minimum field value of 900, Duration."},
      {NewErrParamMinValue("Ratio", 0.5).Clone(), "ParamMinValueError",
       "minimum field value of 0.5, Ratio."},
      {NewErrParamMinValue("Zero", 0).Clone(), "ParamMinValueError",
       "minimum field value of 0, Zero."},
      {NewErrParamMinValue("Big", 1e6).Clone(), "ParamMinValueError",
       "minimum field value of 1e+06, Big."},
      {NewErrParamMaxLen("endpoint host", 255, "h.example").Clone(), "ParamMaxLenError",
       "maximum size of 255, h.example, endpoint host."},
      {NewErrParamFormat("endpoint port number", "[0-65535]", "70000").Clone(),
       "ParamFormatInvalidError", "format [0-65535], 70000, endpoint port number."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.err->Code(), c.code);
    EXPECT_EQ(c.err->Message(), c.message);
    EXPECT_EQ(c.err->Text(), std::string(c.code) + ": " + c.message);
    EXPECT_FALSE(c.err->OrigErr());
  }
  EXPECT_EQ(NewErrParamMinLen("f", 3).MinLen(), 3);
  EXPECT_EQ(NewErrParamMinValue("f", 1.5).MinValue(), 1.5);
  EXPECT_EQ(NewErrParamMaxLen("f", 9, "v").MaxLen(), 9);
  EXPECT_EQ(NewErrParamFormat("f", "fmt", "v").Format(), "fmt");
}

TEST(ErrInvalidParam, FieldJoinsContexts) {
  auto e = NewErrParamRequired("Key");
  EXPECT_EQ(e.Field(), "Key");
  e.AddNestedContext("Tags[2]");
  EXPECT_EQ(e.Field(), "Tags[2].Key");
  e.AddNestedContext("Outer");
  EXPECT_EQ(e.Field(), "Outer.Tags[2].Key");
  e.SetContext("AssumeRoleInput");
  EXPECT_EQ(e.Field(), "AssumeRoleInput.Outer.Tags[2].Key");
}

TEST(ErrInvalidParams, CollectsInOrder) {
  ErrInvalidParams params("AssumeRoleInput");
  EXPECT_EQ(params.Message(), "0 validation error(s) found.");
  params.Add(NewErrParamRequired("RoleSessionName"));
  params.Add(NewErrParamMinLen("ExternalId", 2));

  ErrInvalidParams inner("Tag");  // its own context is dropped by the merge
  inner.Add(NewErrParamRequired("Key"));
  ErrInvalidParams middle("Holder");
  middle.AddNested("Tags[1]", inner);
  params.AddNested("Holder", middle);

  ASSERT_EQ(params.Len(), 3u);
  EXPECT_EQ(params.Code(), "InvalidParameter");
  EXPECT_EQ(params.Message(), "3 validation error(s) found.");
  EXPECT_EQ(params.Text(),
            "InvalidParameter: 3 validation error(s) found.\n"
            "- missing required field, AssumeRoleInput.RoleSessionName.\n"
            "- minimum field size of 2, AssumeRoleInput.ExternalId.\n"
            "- missing required field, AssumeRoleInput.Holder.Tags[1].Key.\n");
  // The nested collections are unchanged by the merge.
  EXPECT_EQ(inner.Errs()[0]->Field(), "Tag.Key");

  const auto origs = params.OrigErrs();
  ASSERT_EQ(origs.size(), 3u);
  EXPECT_EQ(origs[2].Text(),
            "ParamRequiredError: missing required field, AssumeRoleInput.Holder.Tags[1].Key.");
  ASSERT_NE(origs[0].As<ErrParamRequired>(), nullptr);
  ASSERT_NE(origs[1].As<ErrParamMinLen>(), nullptr);

  errors::Error orig = params.OrigErr();
  auto* batch = orig.As<qev::qeverr::BatchedErrors>();
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->Code(), "InvalidParameter");
  EXPECT_EQ(batch->Message(), "3 validation error(s) found.");
  EXPECT_EQ(batch->OrigErrs().size(), 3u);

  errors::Error err = params.AsError();
  auto* as = err.As<ErrInvalidParams>();
  ASSERT_NE(as, nullptr);
  EXPECT_EQ(as->Len(), 3u);
  EXPECT_NE(err.As<qev::qeverr::Error>(), nullptr);
  EXPECT_EQ(err.Text(), params.Text());
}

TEST(ErrInvalidParams, EmptyContextGivesBareFieldNames) {
  ErrInvalidParams params;
  params.Add(NewErrParamRequired("Name"));
  EXPECT_EQ(params.Errs()[0]->Message(), "missing required field, Name.");
}

}  // namespace
