#pragma once

// The student card ("/api/Student/GetInfo/…") and the student's e-mail addresses (also the
// items of "/api/Email/…"). Keys are read in PascalCase and, when that member is absent or
// null, in camelCase; a value of the wrong kind fails the whole reader.

#include "core/json/json.h"
#include "core/network/models/model_error.h"

#include <QString>

#include <optional>
#include <vector>

namespace kelmor {

struct StudentEmail {
    std::optional<QString> emailAddr;
    // "EmailType" or "emailType" is the number 1 (the text "1" is not).
    bool primary = false;

    static ModelResult<StudentEmail> fromJson(const Json &object);
    static ModelResult<std::vector<StudentEmail>> listFromJson(const Json &array);
};

struct StudentInfo {
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    std::optional<QString> middleName;
    std::optional<QString> facultyName;
    std::optional<QString> kafedraName; // the department
    std::optional<QString> specializationName;
    std::optional<QString> specializationShifr; // the speciality's code, "09.03.01"
    std::optional<QString> qualificationName;
    std::optional<QString> studyFormName;
    std::optional<QString> standardName;
    std::optional<QString> groupName;
    std::optional<QString> academicStateName;
    std::optional<QString> studentNumber; // the record-book number
    std::optional<qint64> courseNum;
    std::optional<qint64> semestrNum;
    // Nothing unless "Emails" is an array; its items must be e-mail objects.
    std::optional<std::vector<StudentEmail>> emails;
    std::optional<qint64> studyDurationYears;
    std::optional<qint64> studyDurationMonth;
    std::optional<QString> studyFormTypeName;

    // Also checks, without keeping them, the texts "FilialName", "SpecializationSName",
    // "StandardSName" and "LkPhoto", and when "PhoneList" or "AddressList" is an array its
    // items: objects with the text "PhoneNumber" and the flag "IsPrimary", or with the
    // texts "FullAddress" and "AddressTypeName".
    static ModelResult<StudentInfo> fromJson(const Json &object);
};

} // namespace kelmor
