// Readers, derived values and encoders of the university API models.

#include "core/network/api_failure.h"
#include "core/network/app_error.h"
#include "core/network/app_error_mapper.h"
#include "core/network/models/auth_models.h"
#include "core/network/models/course_semester.h"
#include "core/network/models/exam_models.h"
#include "core/network/models/grant_models.h"
#include "core/network/models/portfolio_models.h"
#include "core/network/models/progress_models.h"
#include "core/network/models/social_models.h"
#include "core/network/models/student_models.h"

#include "model_fields.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QSet>

#include <functional>
#include <optional>
#include <vector>

namespace kelmor {
namespace {

using test::checked;
using test::expectKeysRead;
using test::kept;
using test::Kind;
using test::parsedJson;

// ---------------------------------------------------------------------------------------
// Keys: PascalCase, camelCase, null fallback and wrong kinds, reader by reader

TEST(UniversityModelKeys, ApiExamItem)
{
    using M = ApiExamItem;
    // A `kept` row pairs a key with the member its value lands in. A `checked` row has no member
    // to look at, so the key matters only for its kind: `CourseNum` is such a key, and the text
    // "3" under it still makes the reader fail, as the whole-reply test further down shows. A key
    // added to the reader needs a row here, `checked` if the model does not store it.
    expectKeysRead<M>({
        kept("BuildingId", Kind::integer, &M::buildingId),
        kept("BuildingName", Kind::text, &M::buildingName),
        checked<M>("CourseNum", Kind::integer),
        kept("ExamDate", Kind::date, &M::examDate),
        kept("ExamPersonId", Kind::integer, &M::examPersonId),
        kept("Fio", Kind::text, &M::fio),
        checked<M>("Locked", Kind::flag),
        kept("RoomId", Kind::integer, &M::roomId),
        kept("RoomName", Kind::text, &M::roomName),
        kept("SessionBegin", Kind::date, &M::sessionBegin),
        kept("SessionEnd", Kind::date, &M::sessionEnd),
        kept("SubjectKafedra", Kind::text, &M::subjectKafedra),
        kept("SubjectName", Kind::text, &M::subjectName),
        checked<M>("SubjectType", Kind::integer),
        kept("WorkPlanSubjectItemId", Kind::integer, &M::workPlanSubjectItemId),
    });
}

TEST(UniversityModelKeys, ProgressSemestrWithAtt)
{
    using M = ProgressSemestrWithAtt;
    // `Atts` is listed as `checked` although the model has an `atts` member, because its value is
    // a list of objects rather than a plain field. This row covers the kind of the key; the number
    // of items and the error paths inside them are covered by the nesting test.
    expectKeysRead<M>({
        kept("ActualBall", Kind::real, &M::actualBall),
        checked<M>("AltSubjectName", Kind::text),
        checked<M>("BlockName", Kind::text),
        kept("DisplayMode", Kind::integer, &M::displayMode),
        checked<M>("DopBall", Kind::real),
        checked<M>("ExamBall", Kind::real),
        kept("InMoodle", Kind::flag, &M::inMoodle),
        checked<M>("IsInRitm", Kind::text),
        kept("IsOutOfSession", Kind::flag, &M::isOutOfSession),
        checked<M>("Mark", Kind::integer),
        kept("MarkDate", Kind::text, &M::markDate),
        kept("MarkDescription", Kind::text, &M::markDescription),
        kept("MarkExamRecommended", Kind::text, &M::markExamRecommended),
        kept("MarkIcon", Kind::text, &M::markIcon),
        kept("MarkReasonName", Kind::text, &M::markReasonName),
        kept("MarkRecommended", Kind::text, &M::markRecommended),
        kept("MarkValue", Kind::integer, &M::markValue),
        checked<M>("NumCourse", Kind::integer),
        checked<M>("NumSemestr", Kind::integer),
        kept("RecalcBalls", Kind::real, &M::recalcBalls),
        kept("ResultBalls", Kind::real, &M::resultBalls),
        checked<M>("RitmBall", Kind::real),
        kept("SemestrControlBall", Kind::real, &M::semestrControlBall),
        checked<M>("StudentId", Kind::integer),
        checked<M>("StudyYear", Kind::integer),
        checked<M>("SubjectKafedra", Kind::text),
        kept("SubjectName", Kind::text, &M::subjectName),
        checked<M>("SubjectType", Kind::integer),
        kept("SubjectTypeControlSName", Kind::text, &M::subjectTypeControlSName),
        checked<M>("TkId", Kind::integer),
        kept("TotalBalls", Kind::real, &M::totalBalls),
        kept("TotalBallsExam", Kind::real, &M::totalBallsExam),
        kept("WorkPlanSubjectItemId", Kind::integer, &M::workPlanSubjectItemId),
        checked<M>("Atts", Kind::array),
    });
}

TEST(UniversityModelKeys, ProgressSemestrAtt)
{
    using M = ProgressSemestrAtt;
    // These are the items of the `Atts` list above. A wrong kind here surfaces through the parent
    // with the item's index in front, for example `Atts[0].MaxBall`.
    expectKeysRead<M>({
        checked<M>("WorkPlanSubjectItemId", Kind::integer),
        kept("NumAttestation", Kind::integer, &M::numAttestation),
        kept("MinBall", Kind::real, &M::minBall),
        kept("MaxBall", Kind::real, &M::maxBall),
        kept("AttBall", Kind::real, &M::attBall),
    });
}

TEST(UniversityModelKeys, StudentInfo)
{
    using M = StudentInfo;
    // `Emails` and `PhoneList` have no row, since a value that is not a list is no error for them,
    // unlike `Atts` in the progress model. The nesting test covers that tolerance, along with the
    // strict reading of the items.
    expectKeysRead<M>({
        kept("FirstName", Kind::text, &M::firstName),
        kept("LastName", Kind::text, &M::lastName),
        kept("MiddleName", Kind::text, &M::middleName),
        kept("FacultyName", Kind::text, &M::facultyName),
        checked<M>("FilialName", Kind::text),
        kept("KafedraName", Kind::text, &M::kafedraName),
        kept("SpecializationName", Kind::text, &M::specializationName),
        kept("SpecializationShifr", Kind::text, &M::specializationShifr),
        checked<M>("SpecializationSName", Kind::text),
        kept("QualificationName", Kind::text, &M::qualificationName),
        kept("StudyFormName", Kind::text, &M::studyFormName),
        kept("StandardName", Kind::text, &M::standardName),
        checked<M>("StandardSName", Kind::text),
        kept("GroupName", Kind::text, &M::groupName),
        kept("AcademicStateName", Kind::text, &M::academicStateName),
        kept("StudentNumber", Kind::text, &M::studentNumber),
        kept("CourseNum", Kind::integer, &M::courseNum),
        kept("SemestrNum", Kind::integer, &M::semestrNum),
        checked<M>("LkPhoto", Kind::text),
        kept("StudyDurationYears", Kind::integer, &M::studyDurationYears),
        kept("StudyDurationMonth", Kind::integer, &M::studyDurationMonth),
        kept("StudyFormTypeName", Kind::text, &M::studyFormTypeName),
    });
}

TEST(UniversityModelKeys, StudentEmail)
{
    using M = StudentEmail;
    // `EmailType` is left out because it follows another rule: a wrong kind such as the text "1"
    // does not fail the read, it only leaves `primary` false. It has its own test below.
    expectKeysRead<M>({kept("EmailAddr", Kind::text, &M::emailAddr)});
}

TEST(UniversityModelKeys, ApiPortfolioDirectionView)
{
    using M = ApiPortfolioDirectionView;
    // `Direction` is plain text in this model, while in the work and in the request period the
    // same key holds an object. The readers cannot share one rule for it.
    expectKeysRead<M>({
        checked<M>("Works", Kind::array),
        kept("GrantWorksPointsSum", Kind::real, &M::grantWorksPointsSum),
        kept("ApprovedWorksPointsSum", Kind::real, &M::approvedWorksPointsSum),
        kept("Direction", Kind::text, &M::direction),
        kept("DirectionId", Kind::integer, &M::directionId),
    });
}

TEST(UniversityModelKeys, ApiPortfolioWork)
{
    using M = ApiPortfolioWork;
    // `Status` is kept as the received object, and `statusName()` takes the name out of it later.
    // The reader nevertheless looks inside: a numeric `StatusName` already fails the read, with
    // the path `Works[0].Status.StatusName` when the work sits in a direction.
    expectKeysRead<M>({
        kept("PortfolioWorkId", Kind::integer, &M::portfolioWorkId),
        kept("Status", Kind::object, &M::status),
        checked<M>("Direction", Kind::object),
        kept("ContestName", Kind::text, &M::contestName),
        checked<M>("IsUsedForGrants", Kind::flag),
        checked<M>("TypeId", Kind::integer),
        kept("Name", Kind::text, &M::name),
        checked<M>("SubTypeId", Kind::integer),
        kept("SubName", Kind::text, &M::subName),
        checked<M>("Document", Kind::text),
        kept("HasScan", Kind::flag, &M::hasScan),
        kept("DateEnd", Kind::text, &M::dateEnd),
        kept("DateStart", Kind::text, &M::dateStart),
        checked<M>("Mark", Kind::real),
        checked<M>("Ratio", Kind::real),
        kept("CalculatedMark", Kind::real, &M::calculatedMark),
        checked<M>("ScanFilename", Kind::text),
        kept("Note", Kind::text, &M::note),
        kept("IsActive", Kind::flag, &M::isActive),
        checked<M>("ReviewsCount", Kind::integer),
        checked<M>("HasReview", Kind::flag),
        checked<M>("GrantWorksPointsSum", Kind::real),
        checked<M>("ApprovedWorksPointsSum", Kind::real),
    });
}

TEST(UniversityModelKeys, ApiPGASRequestPeriodAndRequest)
{
    using M = ApiPGASRequestPeriodAndRequest;
    // `RequestStatus` and `Direction` are kept as whole objects, from which `statusName()` and
    // `directionName()` derive their optional texts. The four reception and checking dates are
    // only checked, whereas the two `Pretendent` dates are stored.
    expectKeysRead<M>({
        kept("PeriodId", Kind::integer, &M::periodId),
        checked<M>("ReceiptionStartDate", Kind::text),
        checked<M>("ReceiptionEndDate", Kind::text),
        checked<M>("CheckingStartDate", Kind::text),
        checked<M>("CheckingEndDate", Kind::text),
        kept("PretendentStartDate", Kind::text, &M::pretendentStartDate),
        kept("PretendentEndDate", Kind::text, &M::pretendentEndDate),
        checked<M>("RequestId", Kind::integer),
        kept("RequestStatus", Kind::object, &M::requestStatus),
        kept("Direction", Kind::object, &M::direction),
    });
}

TEST(UniversityModelKeys, ApiGrant)
{
    using M = ApiGrant;
    // `Status` and `Direction` are plain texts here, not the objects that the portfolio work uses
    // under the same names.
    expectKeysRead<M>({
        kept("Cost", Kind::real, &M::cost),
        kept("DateEnd", Kind::text, &M::dateEnd),
        kept("DateStart", Kind::text, &M::dateStart),
        kept("Direction", Kind::text, &M::direction),
        kept("GrantsTypeId", Kind::integer, &M::grantsTypeId),
        kept("GrantTypeName", Kind::text, &M::grantTypeName),
        checked<M>("RegisteredDate", Kind::text),
        kept("Status", Kind::text, &M::status),
    });
}

TEST(UniversityModelKeys, ApiGrantPayment)
{
    using M = ApiGrantPayment;
    expectKeysRead<M>({
        kept("StudentPaymentId", Kind::integer, &M::studentPaymentId),
        kept("Cost", Kind::real, &M::cost),
        kept("GrantType", Kind::text, &M::grantType),
        kept("PaymentDate", Kind::text, &M::paymentDate),
    });
}

TEST(UniversityModelKeys, ApiSocialRequest)
{
    using M = ApiSocialRequest;
    expectKeysRead<M>({
        kept("SocialRequestId", Kind::integer, &M::socialRequestId),
        kept("Category", Kind::text, &M::category),
        kept("DateRequest", Kind::text, &M::dateRequest),
        kept("DateStart", Kind::text, &M::dateStart),
        kept("DateEnd", Kind::text, &M::dateEnd),
        kept("GrantPeriod", Kind::text, &M::grantPeriod),
        kept("IsSocial", Kind::flag, &M::isSocial),
    });
}

TEST(UniversityModelKeys, AuthTokensResponse)
{
    using M = AuthTokensResponse;
    expectKeysRead<M>({
        kept("AccessToken", Kind::text, &M::accessToken),
        kept("RefreshToken", Kind::text, &M::refreshToken),
        kept("ExpiresIn", Kind::integer, &M::expiresIn),
        kept("ExpiresDateTime", Kind::text, &M::expiresDateTime),
        kept("Login", Kind::text, &M::login),
    });
}

TEST(UniversityModelKeys, StudentProfile)
{
    using M = StudentProfile;
    // The two ids use the lenient kind: text, reals and even objects are accepted, and what cannot
    // be read becomes 0. `Group` is strict, so a number there fails the whole profile.
    expectKeysRead<M>({
        kept("StudentId", Kind::lenientId, &M::studentId),
        kept("PersonId", Kind::lenientId, &M::personId),
        kept("Group", Kind::text, &M::group),
    });
}

TEST(UniversityModelKeys, ApiErrorMsg)
{
    using M = ApiErrorMsg;
    expectKeysRead<M>({kept("Message", Kind::text, &M::message)});
}

// ---------------------------------------------------------------------------------------
// Nested lists and objects

TEST(UniversityModelNesting, ListsOfObjectsAreReadItemByItemWithTheirPath)
{
    // The models under test have different types, so their results are reduced to this one shape,
    // which lets a single table drive them all.
    struct Outcome {
        bool ok;
        QString path;              // of the error
        std::optional<int> count;  // items read; nothing: no list
    };
    // The error is handled first because a failed read has no value to count; `items` runs only on
    // success. On failure the path alone describes the result and the count stays empty.
    const auto outcome = [](const auto &read, auto items) -> Outcome {
        if (read.isError())
            return {false, read.error().path, std::nullopt};
        return {true, QString(), items(read.value())};
    };
    // Keeps a missing list apart from an empty one: no list gives nothing, `[]` gives 0. The
    // optional is spelled out in the first branch because a bare int and `std::nullopt` have no
    // common type for the conditional operator.
    const auto size = [](const auto &list) -> std::optional<int> {
        return list ? std::optional<int>(int(list->size())) : std::nullopt;
    };
    // Each lambda has a type of its own, so `std::function` is what lets them sit in the same
    // table column. They capture `outcome` and `size` by reference, which holds only while this
    // test body runs.
    const std::function<Outcome(const Json &)> atts = [&](const Json &v) {
        return outcome(ProgressSemestrWithAtt::fromJson(v), [&](const auto &m) { return size(m.atts); });
    };
    const std::function<Outcome(const Json &)> emails = [&](const Json &v) {
        return outcome(StudentInfo::fromJson(v), [&](const auto &m) { return size(m.emails); });
    };
    const std::function<Outcome(const Json &)> works = [&](const Json &v) {
        return outcome(ApiPortfolioDirectionView::fromJson(v), [&](const auto &m) { return size(m.works); });
    };
    // Used for phones and addresses, for which no count is taken. A passing row therefore proves
    // only that the read succeeded, not that anything was stored.
    const std::function<Outcome(const Json &)> checkedOnly = [&](const Json &v) {
        return outcome(StudentInfo::fromJson(v), [](const auto &) { return std::optional<int>(); });
    };

    // Indexes count from zero, and paths use the PascalCase spelling even if the reply does not:
    // `{"atts":[{"MaxBall":"20"}]}` reports `Atts[0].MaxBall`. `Atts` and `Works` must be arrays
    // when present, while an object or text under `Emails` simply means no list. Once a list is
    // there its items are strict again, so `["a@b"]` fails at `Emails[0]`.
    // `{"PhoneList":{"PhoneNumber":5}}` passes because the value is not a list, so the number
    // inside raises no error.
    const struct {
        const char *label;
        std::function<Outcome(const Json &)> read;
        const char *json;
        Outcome expected;
    } cases[] = {
        {"atts absent", atts, R"({})", {true, "", std::nullopt}},
        {"atts null", atts, R"({"Atts":null})", {true, "", std::nullopt}},
        {"atts empty", atts, R"({"Atts":[]})", {true, "", 0}},
        {"atts camelCase", atts, R"({"atts":[{"NumAttestation":1},{"attBall":7}]})", {true, "", 2}},
        {"atts object", atts, R"({"Atts":{}})", {false, "Atts", std::nullopt}},
        {"atts item not an object", atts, R"({"Atts":[{},5]})", {false, "Atts[1]", std::nullopt}},
        {"atts item wrong kind", atts, R"({"atts":[{"MaxBall":"20"}]})", {false, "Atts[0].MaxBall", std::nullopt}},
        {"emails list", emails, R"({"Emails":[{"EmailAddr":"a@b"}]})", {true, "", 1}},
        {"emails camelCase", emails, R"({"Emails":null,"emails":[{}]})", {true, "", 1}},
        {"emails object", emails, R"({"Emails":{"EmailAddr":"a@b"}})", {true, "", std::nullopt}},
        {"emails text", emails, R"({"Emails":"a@b"})", {true, "", std::nullopt}},
        {"emails item wrong kind", emails, R"({"Emails":[{"EmailAddr":5}]})",
         {false, "Emails[0].EmailAddr", std::nullopt}},
        {"emails item not an object", emails, R"({"Emails":["a@b"]})", {false, "Emails[0]", std::nullopt}},
        {"phones checked", checkedOnly, R"({"PhoneList":[{"PhoneNumber":"+7","IsPrimary":true}]})",
         {true, "", std::nullopt}},
        {"phones not a list", checkedOnly, R"({"PhoneList":{"PhoneNumber":5}})", {true, "", std::nullopt}},
        {"phone number wrong kind", checkedOnly, R"({"PhoneList":[{},{"phoneNumber":79120001745}]})",
         {false, "PhoneList[1].PhoneNumber", std::nullopt}},
        {"phone flag wrong kind", checkedOnly, R"({"PhoneList":[{"IsPrimary":"да"}]})",
         {false, "PhoneList[0].IsPrimary", std::nullopt}},
        {"address wrong kind", checkedOnly, R"({"AddressList":[{"FullAddress":"г. Екатеринбург","AddressTypeName":1}]})",
         {false, "AddressList[0].AddressTypeName", std::nullopt}},
        {"address item not an object", checkedOnly, R"({"addressList":[null]})",
         {false, "AddressList[0]", std::nullopt}},
        {"works absent", works, R"({})", {true, "", std::nullopt}},
        {"works empty", works, R"({"Works":[]})", {true, "", 0}},
        {"works object", works, R"({"Works":{}})", {false, "Works", std::nullopt}},
        {"work wrong kind", works, R"({"Works":[{"Name":"Статья"},{"HasScan":"да"}]})",
         {false, "Works[1].HasScan", std::nullopt}},
        {"work status name wrong kind", works, R"({"Works":[{"Status":{"StatusName":2}}]})",
         {false, "Works[0].Status.StatusName", std::nullopt}},
    };
    for (const auto &c : cases) {
        // Names the row in a failure message, since the expectations below are the same lines for
        // all rows.
        SCOPED_TRACE(std::string(c.label) + " " + c.json);
        const Outcome got = c.read(parsedJson(c.json));
        EXPECT_EQ(got.ok, c.expected.ok);
        // Compared on success too, where both sides are empty.
        EXPECT_EQ(got.path, c.expected.path);
        EXPECT_EQ(got.count, c.expected.count);
    }
}

TEST(UniversityModelNesting, WholeRepliesMustBeArraysOfObjects)
{
    // The first item is valid and the second has text where an integer belongs, so one bad item
    // fails the whole list. The reply itself has no key, hence the path starts with the bare index
    // `[1]`. `toString()` adds the error's type name in front of `message()`.
    const auto exams = ApiExamItem::listFromJson(parsedJson(R"([{"SubjectName":"Базы данных"},{"CourseNum":"3"}])"));
    ASSERT_TRUE(exams.isError());
    EXPECT_EQ(exams.error().message(), QStringLiteral("[1].CourseNum: expected integer, got string"));
    EXPECT_EQ(exams.error().toString(), QStringLiteral("TypeError: [1].CourseNum: expected integer, got string"));

    // An error at the root has an empty path, so the message starts directly with the expectation
    // and has no leading colon.
    const auto grants = ApiGrant::listFromJson(parsedJson(R"({"Cost":1})"));
    ASSERT_TRUE(grants.isError());
    EXPECT_EQ(grants.error().message(), QStringLiteral("expected array, got object"));

    // An item of the wrong kind ends its path at the index, as there is no key inside it to name.
    const auto payments = ApiGrantPayment::listFromJson(parsedJson(R"([{"Cost":1},"x"])"));
    ASSERT_TRUE(payments.isError());
    EXPECT_EQ(payments.error().message(), QStringLiteral("[1]: expected object, got string"));

    // The value 0 has the right kind but is not a positive semester, so this is a format error,
    // not a type error. Only `[1]` is the path; `CourseSemestr.NumSemestr` belongs to the fixed
    // message text, and its spelling must stay as it is, different from the C++ class name.
    const auto semesters = CourseSemester::listFromJson(parsedJson(R"([{"NumSemestr":1},{"NumSemestr":0}])"));
    ASSERT_TRUE(semesters.isError());
    EXPECT_EQ(semesters.error().toString(), QStringLiteral("FormatException: [1]: CourseSemestr.NumSemestr is invalid"));

    // An empty array is a valid reply with no items, to be kept apart from a failed read.
    const auto empty = ApiSocialRequest::listFromJson(Json::array());
    ASSERT_TRUE(empty.isOk());
    EXPECT_TRUE(empty.value().empty());
}

TEST(UniversityModelNesting, AReaderFailureIsAContractFailureAndSoAParsingError)
{
    // The id is valid, so the failure can come only from `Group`, which does not accept a number.
    const auto read = StudentProfile::fromJson(parsedJson(R"({"StudentId":1,"Group":7})"));
    ASSERT_TRUE(read.isError());
    // Follows the error through two conversions: the reader's error becomes an `ApiFailure`, and
    // that becomes an `AppError`.
    const ApiFailure failure = toApiFailure(read.error());
    EXPECT_EQ(failure.kind(), ApiFailureKind::contract);
    EXPECT_EQ(failure.message(), failure_messages::contract());
    ASSERT_TRUE(failure.cause().has_value());
    // The failure's own message is the general contract text; the key and the kinds involved
    // survive only in the cause, so dropping the cause would lose the detail needed for diagnosis.
    EXPECT_EQ(failure.cause()->text, QStringLiteral("TypeError: Group: expected string, got integer"));
    EXPECT_EQ(appErrorFromApiFailure(failure), AppError::parsing(failure_messages::contract()));
}

// ---------------------------------------------------------------------------------------
// Lenient readers

TEST(CourseSemesterReader, NumbersMayArriveAsRealsOrTextAndTheSemesterMustBePositive)
{
    // Reals lose their fraction, so 5.9 gives 5, but 0.9 gives 0, which is not positive and fails.
    // Text is trimmed and must be a whole number: " 7 " gives 7 while "5.0" is rejected. The
    // semester is mandatory; a course that cannot be read, such as `true` or 1e300, which lies
    // beyond 64 bits, is merely absent. A null PascalCase key falls back to the camelCase one.
    // Block names are trimmed, blank ones count as absent, and the number 12 becomes the text
    // "12".
    const struct {
        const char *json;
        std::optional<qint64> numSemestr; // nothing: "CourseSemestr.NumSemestr is invalid"
        std::optional<qint64> numCourse;
        const char *blockName;
    } cases[] = {
        {R"({"NumSemestr":5,"NumCourse":3,"BlockName":"Осенний семестр"})", 5, 3, "Осенний семестр"},
        {R"({"NumSemestr":"5"})", 5, std::nullopt, nullptr},
        {R"({"NumSemestr":" 7 ","NumCourse":"4"})", 7, 4, nullptr},
        {R"({"NumSemestr":5.9,"NumCourse":2.7})", 5, 2, nullptr},
        {R"({"numSemestr":4,"numCourse":2,"blockName":" Весенний "})", 4, 2, "Весенний"},
        {R"({"NumSemestr":null,"numSemestr":"6"})", 6, std::nullopt, nullptr},
        {R"({"NumSemestr":1,"NumCourse":"первый"})", 1, std::nullopt, nullptr},
        {R"({"NumSemestr":1,"NumCourse":true})", 1, std::nullopt, nullptr},
        {R"({"NumSemestr":1,"NumCourse":1e300})", 1, std::nullopt, nullptr},
        {R"({"NumSemestr":1,"BlockName":"   "})", 1, std::nullopt, nullptr},
        {R"({"NumSemestr":1,"BlockName":""})", 1, std::nullopt, nullptr},
        {R"({"NumSemestr":1,"BlockName":12})", 1, std::nullopt, "12"},
        {R"({"NumSemestr":1,"BlockName":null,"blockName":"Б1"})", 1, std::nullopt, "Б1"},
        {R"({"NumSemestr":0})", std::nullopt, std::nullopt, nullptr},
        {R"({"NumSemestr":-3})", std::nullopt, std::nullopt, nullptr},
        {R"({"NumSemestr":0.9})", std::nullopt, std::nullopt, nullptr},
        {R"({"NumSemestr":"пять"})", std::nullopt, std::nullopt, nullptr},
        {R"({"NumSemestr":"5.0"})", std::nullopt, std::nullopt, nullptr},
        {R"({"NumSemestr":true})", std::nullopt, std::nullopt, nullptr},
        {R"({"NumSemestr":[5]})", std::nullopt, std::nullopt, nullptr},
        {R"({"NumSemestr":null})", std::nullopt, std::nullopt, nullptr},
        {R"({"NumCourse":1})", std::nullopt, std::nullopt, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const auto read = CourseSemester::fromJson(parsedJson(c.json));
        // A row without an expected semester stands for a failed read, so its other two columns
        // are not looked at.
        if (!c.numSemestr) {
            ASSERT_TRUE(read.isError());
            EXPECT_EQ(read.error().kind, JsonModelError::Kind::format);
            // Here the object is read directly, so no index precedes the message, unlike the list
            // case above where `[1]` does.
            EXPECT_EQ(read.error().toString(), QStringLiteral("FormatException: CourseSemestr.NumSemestr is invalid"));
            // There is no value to compare after a failure, so the checks below must be skipped.
            continue;
        }
        ASSERT_TRUE(read.isOk());
        EXPECT_EQ(read.value().numSemestr, *c.numSemestr);
        EXPECT_EQ(read.value().numCourse, c.numCourse);
        // A null pointer in the table stands for an absent name, which differs from an empty one:
        // the rows with "" and "   " expect no value at all.
        EXPECT_EQ(read.value().blockName, c.blockName ? std::optional(QString::fromUtf8(c.blockName)) : std::nullopt);
    }
    // Leniency applies to the fields only; the model itself must still be an object.
    EXPECT_TRUE(CourseSemester::fromJson(Json::array()).isError());
}

TEST(StudentProfileReader, IdsAreReadLenientlyAndTheGroupStrictly)
{
    // `id` is a raw JSON fragment, so the row with inner quotes is a JSON string and the one
    // without is a number. Fractions are cut towards zero: -2.7 gives -2, not -3. Numeric text
    // must be whole, so "4.5" gives 0 although the number 5.9 gives 5. 1e300 and
    // 18446744073709551615, which is 2^64 - 1, do not fit a `qint64` and also give 0. A result of
    // 0 therefore cannot be told from an unreadable id.
    const struct {
        const char *id;
        qint64 expected;
    } ids[] = {
        {"48213", 48213}, {"5.9", 5},      {"-2.7", -2},  {R"("48213")", 48213}, {R"(" 7 ")", 7},
        {R"("7a")", 0},   {R"("4.5")", 0}, {"true", 0},   {"null", 0},          {"{}", 0},
        {"[1]", 0},       {"1e300", 0},    {"18446744073709551615", 0},
    };
    for (const auto &c : ids) {
        SCOPED_TRACE(c.id);
        // Puts the same fragment under three keys, for example
        // `{"StudentId":true,"personId":true,"StateLevel":true}`. One id is PascalCase and the
        // other camelCase, so both spellings are exercised. `StateLevel` is there to show that its
        // kind never fails the read for these fragments; its value is not compared.
        const std::string object = std::string(R"({"StudentId":)") + c.id + R"(,"personId":)" + c.id
                                   + R"(,"StateLevel":)" + c.id + "}";
        const auto read = StudentProfile::fromJson(parsedJson(object.c_str()));
        // Part of the rule under test: even `{}` or `[1]` as an id must leave the profile
        // readable.
        ASSERT_TRUE(read.isOk());
        EXPECT_EQ(read.value().studentId, c.expected);
        EXPECT_EQ(read.value().personId, c.expected);
    }
}

TEST(StudentEmailReader, PrimaryIsTheNumberOneUnderEitherSpelling)
{
    // The two spellings are alternatives here, not a fallback: with 2 under `EmailType` and 1
    // under `emailType` the address is primary, though other keys use camelCase only when the
    // PascalCase value is missing or null. The comparison is numeric, so 1.0 counts as 1, but the
    // text "1" and `true` do not.
    const struct {
        const char *json;
        bool primary;
    } cases[] = {
        {R"({"EmailType":1})", true},
        {R"({"EmailType":1.0})", true},
        {R"({"emailType":1})", true},
        {R"({"EmailType":2,"emailType":1})", true},
        {R"({"EmailType":1,"emailType":2})", true},
        {R"({"EmailType":"1"})", false},
        {R"({"EmailType":2})", false},
        {R"({"EmailType":true})", false},
        {R"({"EmailType":null})", false},
        {R"({})", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const auto read = StudentEmail::fromJson(parsedJson(c.json));
        // An unexpected `EmailType` makes the address non-primary, it does not reject the address.
        ASSERT_TRUE(read.isOk());
        EXPECT_EQ(read.value().primary, c.primary);
    }
}

// ---------------------------------------------------------------------------------------
// Derived values

TEST(ApiExamItemDerived, LocationJoinsTheNonBlankBuildingAndRoomAsReceived)
{
    // Trimming decides only whether a part is blank; the parts themselves are joined unchanged, so
    // " Корпус 3 " and "305 " give " Корпус 3 , 305 " with the spaces intact. The ", " separator
    // appears only when both parts remain. A null location means no value, not an empty text.
    const struct {
        const char *json;
        const char *location;
    } cases[] = {
        {R"({"BuildingName":"Корпус 3","RoomName":"305"})", "Корпус 3, 305"},
        {R"({"BuildingName":" Корпус 3 ","RoomName":"305 "})", " Корпус 3 , 305 "},
        {R"({"BuildingName":"Корпус 3","RoomName":"  "})", "Корпус 3"},
        {R"({"BuildingName":"","roomName":"305"})", "305"},
        {R"({"BuildingName":" ","RoomName":"\t"})", nullptr},
        {R"({})", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const auto read = ApiExamItem::fromJson(parsedJson(c.json));
        ASSERT_TRUE(read.isOk());
        EXPECT_EQ(read.value().location(), c.location ? std::optional(QString::fromUtf8(c.location)) : std::nullopt);
    }
}

TEST(ApiExamItemDerived, StorageKeyIsA31BitValueThatEveryIdentifyingFieldChanges)
{
    // All the identifying fields are filled in, so each single-field variant below differs from
    // this item in exactly one place.
    ApiExamItem base;
    base.workPlanSubjectItemId = 771204;
    base.examPersonId = 30412;
    base.roomId = 3305;
    base.buildingId = 3;
    base.subjectName = QStringLiteral("Операционные системы");
    base.examDate = DateTime::fromMillisecondsSinceEpoch(1736748000000);

    // The unchanged item is the first entry, so the variants are compared with it as well as with
    // each other.
    std::vector<ApiExamItem> variants(1, base);
    // Each change starts from a fresh copy of `base`; changing one shared item would pile the
    // changes up and no longer show the effect of a single field.
    const auto vary = [&](auto change) {
        ApiExamItem item = base;
        change(item);
        variants.push_back(item);
    };
    vary([](ApiExamItem &e) { e.workPlanSubjectItemId = 771211; });
    // A missing field must count as a difference too, not just another value in it.
    vary([](ApiExamItem &e) { e.workPlanSubjectItemId.reset(); });
    vary([](ApiExamItem &e) { e.examPersonId = 30418; });
    vary([](ApiExamItem &e) { e.roomId = 3301; });
    vary([](ApiExamItem &e) { e.buildingId = 1; });
    vary([](ApiExamItem &e) { e.subjectName = QStringLiteral("Базы данных"); });
    vary([](ApiExamItem &e) { e.subjectName.reset(); });
    // Dereferencing `examDate` is valid because the copy comes from `base`, which has a date. The
    // move by a full day keeps the time of day, so the date itself must affect the key.
    vary([](ApiExamItem &e) { e.examDate = e.examDate->add(hours(24)); });
    vary([](ApiExamItem &e) { e.examDate.reset(); });
    // With no identifying field left the item must still yield a key, non-negative and different
    // from the others.
    vary([](ApiExamItem &e) {
        e.workPlanSubjectItemId.reset();
        e.examPersonId.reset();
        e.roomId.reset();
        e.buildingId.reset();
        e.subjectName.reset();
        e.examDate.reset();
    });

    // A set drops duplicates, so two variants with the same key would leave it smaller than the
    // list.
    QSet<int> keys;
    for (const ApiExamItem &item : variants) {
        const int key = item.storageKey();
        // A non-negative 32-bit `int` has 31 usable bits, which is the range the test name
        // promises.
        EXPECT_GE(key, 0);
        keys.insert(key);
    }
    // Ten variants and the base make 11 distinct keys. This shows that these items do not collide,
    // not that no two exams ever can: a 31-bit value cannot be unique for arbitrary text. The cast
    // is there because `QSet` sizes are signed and vector sizes are not.
    EXPECT_EQ(keys.size(), qsizetype(variants.size()));

    // Fields outside the identity leave the key alone.
    ApiExamItem same = base;
    // The room's name stays out of the key although `roomId` is part of it, so a renamed room or a
    // newly filled-in examiner must not give the exam another key.
    same.fio = QStringLiteral("Морозов Дмитрий Алексеевич");
    same.roomName = QStringLiteral("305");
    same.sessionBegin = DateTime::fromMillisecondsSinceEpoch(0);
    EXPECT_EQ(same.storageKey(), base.storageKey());
}

TEST(PortfolioAndGrantDerived, StatusAndDirectionNames)
{
    // The same object is fed to both models because their rules differ. The portfolio status falls
    // back to `statusName` and ends as an empty text when there is none. The request period reads
    // only the PascalCase names and ends with no value: `{"statusName":"На рассмотрении"}` gives a
    // status for the work but none for the period.
    const struct {
        const char *json;
        const char *portfolioStatus; // ApiPortfolioWork.statusName of {"Status": <json>}
        const char *pgasStatus;      // ApiPGASRequestPeriodAndRequest.statusName of {"RequestStatus": <json>}
        const char *pgasDirection;   // …directionName of {"Direction": <json>}
    } cases[] = {
        {R"({"StatusName":"Одобрено","Name":"Научная"})", "Одобрено", "Одобрено", "Научная"},
        {R"({"statusName":"На рассмотрении","name":"Научная"})", "На рассмотрении", nullptr, nullptr},
        {R"({"StatusName":null,"statusName":"Отклонено"})", "Отклонено", nullptr, nullptr},
        {R"({"StatusName":"Одобрено","statusName":"Отклонено"})", "Одобрено", "Одобрено", nullptr},
        {R"({})", "", nullptr, nullptr},
        {R"(null)", "", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const Json inner = parsedJson(c.json);
        // The nested braces make an object with one key, `{"Status": inner}`, since nlohmann::json
        // treats a list of pairs that start with a string as an object.
        const auto work = ApiPortfolioWork::fromJson(Json{{"Status", inner}});
        ASSERT_TRUE(work.isOk());
        EXPECT_EQ(work.value().statusName(), QString::fromUtf8(c.portfolioStatus));

        // Status and direction receive the same object, so each must pick its own key from it and
        // ignore the other: the first row yields "Одобрено" for one and "Научная" for the other.
        const auto period = ApiPGASRequestPeriodAndRequest::fromJson(Json{{"RequestStatus", inner}, {"Direction", inner}});
        ASSERT_TRUE(period.isOk());
        EXPECT_EQ(period.value().statusName(),
                  c.pgasStatus ? std::optional(QString::fromUtf8(c.pgasStatus)) : std::nullopt);
        EXPECT_EQ(period.value().directionName(),
                  c.pgasDirection ? std::optional(QString::fromUtf8(c.pgasDirection)) : std::nullopt);
    }

    // A wrong kind inside the nested object fails the read itself, not the later call of the name
    // method. The last row shows that `requestStatus` is accepted as a key but reported in its
    // PascalCase form.
    const struct {
        const char *json;
        const char *path;
    } failures[] = {
        {R"({"RequestStatus":{"StatusName":3}})", "RequestStatus.StatusName"},
        {R"({"Direction":{"Name":["Научная"]}})", "Direction.Name"},
        {R"({"requestStatus":{"StatusName":true}})", "RequestStatus.StatusName"},
    };
    for (const auto &c : failures) {
        SCOPED_TRACE(c.json);
        const auto read = ApiPGASRequestPeriodAndRequest::fromJson(parsedJson(c.json));
        ASSERT_TRUE(read.isError());
        EXPECT_EQ(read.error().path, QString::fromUtf8(c.path));
    }
}

TEST(AuthModels, TokensValidityAndErrorText)
{
    // Validity rests on a non-empty access token alone. The second row has neither an expiry nor a
    // refresh token and is still valid, while a refresh token without an access token is not. An
    // invalid reply still reads without error, so callers must ask `isValid()`.
    const struct {
        const char *json;
        bool valid;
    } tokens[] = {
        {R"({"AccessToken":"eyJ.a.b","ExpiresIn":1800})", true},
        {R"({"accessToken":"eyJ.a.b"})", true},
        {R"({"AccessToken":""})", false},
        {R"({"AccessToken":null,"RefreshToken":"r"})", false},
        {R"({})", false},
    };
    for (const auto &c : tokens) {
        SCOPED_TRACE(c.json);
        const auto read = AuthTokensResponse::fromJson(parsedJson(c.json));
        ASSERT_TRUE(read.isOk());
        EXPECT_EQ(read.value().isValid(), c.valid);
    }

    // The default text replaces only a missing message. An empty `Message` was received and is
    // returned as it is, so `toString()` may well be empty. Other keys, such as `Error`, do not
    // contribute to the text.
    const struct {
        const char *json;
        const char *text;
    } errors[] = {
        {R"({"Message":"Неверный логин или пароль"})", "Неверный логин или пароль"},
        {R"({"Message":null,"message":"Пользователь заблокирован"})", "Пользователь заблокирован"},
        {R"({"Message":""})", ""},
        {R"({"Error":"invalid_grant"})", "Неизвестная ошибка API"},
    };
    for (const auto &c : errors) {
        SCOPED_TRACE(c.json);
        const auto read = ApiErrorMsg::fromJson(parsedJson(c.json));
        ASSERT_TRUE(read.isOk());
        EXPECT_EQ(read.value().toString(), QString::fromUtf8(c.text));
    }
}

// ---------------------------------------------------------------------------------------
// Encoders

TEST(RequestBodies, AreWrittenWithTheirKeysInOrder)
{
    const AuthGetTokenRequest token{QStringLiteral("sokolova.av"), QStringLiteral("п\"ароль\n")};
    EXPECT_EQ(json::dump(token.toJson()), QByteArray(R"({"Login":"sokolova.av","Password":"п\"ароль\n"})"));

    const AuthRefreshTokenRequest refresh{QStringLiteral("r-1")};
    EXPECT_EQ(json::dump(refresh.toJson()), QByteArray(R"({"RefreshToken":"r-1"})"));

    // `document` is deliberately left unset, as are the three flags, so the expected body also
    // pins what an untouched model sends.
    ApiPortfolioAddUpdateModel work;
    work.date = QStringLiteral("2024-09-28T00:00:00");
    work.subTypeId = 121;
    work.ratio = 2;
    work.contestName = QStringLiteral("Региональная олимпиада");
    work.directionId = 2;
    work.scanFilename = QStringLiteral("olymp.pdf");
    // Comparing the bytes, not parsed objects, is what catches a change in key order. An unset
    // document is written as null instead of being left out, the three flags appear as true, and
    // the whole ratio 2 is written as 2.0 because it is a real number.
    EXPECT_EQ(json::dump(work.toJson()),
              QByteArray(R"({"Date":"2024-09-28T00:00:00","Document":null,"SubTypeId":121,"Ratio":2.0,)"
                         R"("IsUsedForGrants":true,"ContestName":"Региональная олимпиада","HasScan":true,)"
                         R"("DirectionId":2,"UpdateScanAndDocumentFields":true,"ScanFilename":"olymp.pdf"})"));
    work.document = QStringLiteral("Диплом");
    work.ratio = 0.5;
    // The order of the keys is already settled above, so only the two changed values are looked up
    // by key.
    const Json body = work.toJson();
    EXPECT_EQ(body["Document"], "Диплом");
    // The dumped text is compared to show how a fraction is written: 0.5, with no extra digits.
    EXPECT_EQ(json::dump(body["Ratio"]), QByteArray("0.5"));
}

} // namespace
} // namespace kelmor
