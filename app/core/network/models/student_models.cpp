/*
 * Reads the student's profile and e-mail addresses. The flat members of the profile are strict, so
 * a wrong kind in one of them fails it. The three nested lists are looser: one that is not an
 * array is skipped, but once it is an array its items are checked strictly. E-mails are kept,
 * while phones and addresses are read only to be checked.
 */
#include "core/network/models/student_models.h"

#include "core/network/models/model_reading.h"

namespace kelmor {

using namespace model_reading;

namespace {

// Accepts 1 and 1.0 alike. The text "1" and the boolean true are not numbers in JSON and give
// false, as does an absent member.
bool isNumberOne(const Json *value)
{
    return value && value->is_number() && value->get<double>() == 1.0;
}

// An empty result type that lets the checking functions fit readItems, which needs something to
// collect for each item.
struct Unchecked {};

// Items of a list that is read only to check it.
ModelResult<Unchecked> checkPhone(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    r.optString("PhoneNumber");
    r.optBool("IsPrimary");
    return r.ok() ? ModelResult<Unchecked>::ok({}) : ModelResult<Unchecked>::fail(errorOf(r));
}

// Has the same shape as checkPhone, so an error names the member and readItems adds the position,
// as in "AddressList[0].FullAddress".
ModelResult<Unchecked> checkAddress(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    r.optString("FullAddress");
    r.optString("AddressTypeName");
    return r.ok() ? ModelResult<Unchecked>::ok({}) : ModelResult<Unchecked>::fail(errorOf(r));
}

} // namespace

ModelResult<StudentEmail> StudentEmail::fromJson(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    StudentEmail email;
    email.emailAddr = r.optString("EmailAddr");
    if (!r.ok())
        return ModelResult<StudentEmail>::fail(errorOf(r));
    // Either spelling counts, the camelCase one even beside a PascalCase one.
    const json::JsonReader exact(object, json::KeyMatch::Exact);
    // find() is used in place of a typed read, so an "EmailType" of another kind makes the address
    // not primary instead of failing it. With "EmailType" 0 and "emailType" 1 the address is
    // primary; a reader with kApiKeys would stop at the 0.
    email.primary = isNumberOne(exact.find("EmailType")) || isNumberOne(exact.find("emailType"));
    return ModelResult<StudentEmail>::ok(std::move(email));
}

ModelResult<std::vector<StudentEmail>> StudentEmail::listFromJson(const Json &array)
{
    return readList<StudentEmail>(array, &StudentEmail::fromJson);
}

ModelResult<StudentInfo> StudentInfo::fromJson(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    StudentInfo info;
    info.firstName = r.optString("FirstName");
    info.lastName = r.optString("LastName");
    info.middleName = r.optString("MiddleName");
    info.facultyName = r.optString("FacultyName");
    // Not kept, like the other unassigned reads below, yet a wrong kind here fails the profile.
    r.optString("FilialName");
    info.kafedraName = r.optString("KafedraName");
    info.specializationName = r.optString("SpecializationName");
    info.specializationShifr = r.optString("SpecializationShifr");
    r.optString("SpecializationSName");
    info.qualificationName = r.optString("QualificationName");
    info.studyFormName = r.optString("StudyFormName");
    info.standardName = r.optString("StandardName");
    r.optString("StandardSName");
    info.groupName = r.optString("GroupName");
    info.academicStateName = r.optString("AcademicStateName");
    info.studentNumber = r.optString("StudentNumber");
    info.courseNum = r.optInt("CourseNum");
    info.semestrNum = r.optInt("SemestrNum");
    r.optString("LkPhoto");
    info.studyDurationYears = r.optInt("StudyDurationYears");
    info.studyDurationMonth = r.optInt("StudyDurationMonth");
    info.studyFormTypeName = r.optString("StudyFormTypeName");
    // Settles the flat members before any list is opened, so their errors take precedence over
    // those of the list items.
    if (!r.ok())
        return ModelResult<StudentInfo>::fail(errorOf(r));

    // Looked up with find() and tested by hand because optArray would turn a value of another kind
    // into a failure. Here such a value leaves info.emails as it was.
    if (const Json *emails = r.find("Emails"); emails && emails->is_array()) {
        auto read = readItems<StudentEmail>(*emails, QStringLiteral("Emails"), &StudentEmail::fromJson);
        if (!read)
            return ModelResult<StudentInfo>::fail(read.error());
        info.emails = std::move(read).value();
    }
    if (const Json *phones = r.find("PhoneList"); phones && phones->is_array()) {
        // The list of Unchecked items is thrown away; only a failure matters. A number in
        // "PhoneNumber" of the second phone fails the profile at "PhoneList[1].PhoneNumber".
        if (auto read = readItems<Unchecked>(*phones, QStringLiteral("PhoneList"), &checkPhone); !read)
            return ModelResult<StudentInfo>::fail(read.error());
    }
    if (const Json *addresses = r.find("AddressList"); addresses && addresses->is_array()) {
        if (auto read = readItems<Unchecked>(*addresses, QStringLiteral("AddressList"), &checkAddress); !read)
            return ModelResult<StudentInfo>::fail(read.error());
    }
    return ModelResult<StudentInfo>::ok(std::move(info));
}

} // namespace kelmor
