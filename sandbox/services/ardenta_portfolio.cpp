// The university API's portfolio of the signed-in student: the directions with their
// works, the PGAS periods with the student's requests, the dictionaries of the creation
// form, new works with their scans, and the printable request form.

#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/ardenta_fake.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kelmor::sandbox {

namespace {

using Json = nlohmann::ordered_json;
using std::chrono::days;
using std::chrono::sys_days;

// The largest scan the server takes.
constexpr std::size_t kScanLimit = 2097152;

// Splits the day count into year, month and day and prints it as midnight with no zone suffix, so
// 5 March 2024 becomes "2024-03-05T00:00:00". pgasAnswer uses it for each date it fills in.
std::string isoDay(sys_days day)
{
    const std::chrono::year_month_day ymd(day);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT00:00:00", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return buffer;
}

// A one-page PDF whose page shows `title`; what the scans and the printable form return.
std::string demoPdf(const std::string &title)
{
    std::string text;
    for (const char c : title) {
        if (c == '(' || c == ')' || c == '\\')
            text += '\\';
        text += (static_cast<unsigned char>(c) < 128) ? c : '?';
    }
    const std::string content = "BT /F1 18 Tf 72 720 Td (" + text + ") Tj ET";
    // The order is part of the format: pdfOfObjects numbers the entries from 1, and the references
    // such as "2 0 R" or "5 0 R" name those positions. Inserting an object in the middle means
    // renumbering every reference after it. /Length counts the content alone, without the line
    // breaks next to "stream" and "endstream".
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    return pdfOfObjects(objects);
}

// One work as the portfolio lists it.
Json portfolioWork(long long id, const char *status, int statusId, long long directionId, const std::string &direction,
          const std::string &contest, const std::string &criterion, long long subTypeId, const std::string &subName,
          const std::string &start, bool hasScan, bool active, double mark)
{
    // TypeId is derived from the sub-criterion: 122 / 10 gives 12. That holds because each
    // sub-criterion id in portfolioDictionaries is its criterion's id with one digit added, and a
    // new id must keep to this. `start` fills both dates, and `mark` both Mark and CalculatedMark,
    // which agrees with the ratio of 1.0.
    return Json{{"PortfolioWorkId", id},
                {"Status", {{"StatusId", statusId}, {"StatusName", status}}},
                {"Direction", {{"DirectionId", directionId}, {"Name", direction}}},
                {"ContestName", contest},
                {"IsUsedForGrants", true},
                {"TypeId", subTypeId / 10},
                {"Name", criterion},
                {"SubTypeId", subTypeId},
                {"SubName", subName},
                {"Document", nullptr},
                {"HasScan", hasScan},
                {"DateEnd", start},
                {"DateStart", start},
                {"Mark", mark},
                {"Ratio", 1.0},
                {"CalculatedMark", mark},
                {"ScanFilename", hasScan ? Json("scan.pdf") : Json(nullptr)},
                {"Note", nullptr},
                {"IsActive", active},
                {"ReviewsCount", 0},
                {"HasReview", false},
                {"GrantWorksPointsSum", nullptr},
                {"ApprovedWorksPointsSum", nullptr}};
}

// The criteria of each direction and the sub-criteria of each criterion. "Mark" comes
// as a number and, as the real server sometimes sends it, as text with a decimal comma.
const Json &portfolioDictionaries()
{
    // Parsed once, on the first call, and constant from then on, so handlers read it without a
    // lock and may keep references into it. "criteria" is keyed by the direction id as text,
    // "subCriteria" by the criterion id as text.
    static const Json dictionaries = Json::parse(R"({
      "directions": [
        {"Id": 2, "Name": "Научно-исследовательская деятельность"},
        {"Id": 4, "Name": "Общественная деятельность"},
        {"Id": 5, "Name": "Культурно-творческая и спортивная деятельность"}
      ],
      "criteria": {
        "2": [{"Id": 11, "Name": "Публикация в сборнике трудов конференции"}, {"Id": 12, "Name": "Участие в олимпиаде"}],
        "4": [{"Id": 21, "Name": "Организация мероприятий"}],
        "5": [{"Id": 31, "Name": "Спортивные соревнования"}]
      },
      "subCriteria": {
        "11": [{"Id": 111, "Name": "Статья в сборнике международной конференции", "Mark": 8},
               {"Id": 112, "Name": "Статья в сборнике всероссийской конференции", "Mark": 6.0}],
        "12": [{"Id": 121, "Name": "Призёр регионального этапа", "Mark": "4"},
               {"Id": 122, "Name": "Участник регионального этапа", "Mark": "2,5"}],
        "21": [{"Id": 211, "Name": "Организатор мероприятия института", "Mark": "3,0"}],
        "31": [{"Id": 311, "Name": "Призёр городских соревнований", "Mark": null}]
      }
    })");
    return dictionaries;
}

// The direction and criterion of a sub-criterion, or nothing for an unknown one.
std::optional<std::pair<long long, const Json *>> subCriterionOf(long long subTypeId)
{
    // Walks down from direction to criterion to sub-criterion: 122 is found under criterion 12 of
    // direction "2", which gives 2 and a pointer to that criterion. The pointer leads into the
    // static dictionaries, so it outlives the call.
    const Json &dictionaries = portfolioDictionaries();
    for (const auto &[direction, criteria] : dictionaries["criteria"].items()) {
        for (const Json &criterion : criteria) {
            const std::string key = std::to_string(criterion["Id"].get<long long>());
            // The dictionaries are const, and operator[] on a const object must not be given a
            // missing key. Every criterion therefore needs an entry in "subCriteria", even if an
            // empty one.
            for (const Json &sub : dictionaries["subCriteria"][key]) {
                if (sub["Id"].get<long long>() == subTypeId)
                    return std::make_pair(std::stoll(direction), &criterion);
            }
        }
    }
    return std::nullopt;
}

const std::string &subCriterionName(long long subTypeId)
{
    // Static because the function returns a reference: an unknown id must still yield a string
    // that outlives the call.
    static const std::string none;
    for (const auto &[criterion, subs] : portfolioDictionaries()["subCriteria"].items()) {
        for (const Json &sub : subs) {
            if (sub["Id"].get<long long>() == subTypeId)
                return sub["Name"].get_ref<const std::string &>();
        }
    }
    return none;
}

// The portfolio of one student and the requests sent, shared by the routes.
struct PortfolioBook {
    // Guards all the fields below. The route handlers take it before they touch the book;
    // directionRow, hasWork and pgasAnswer take no lock and rely on the caller holding it. Locking
    // again inside them would go wrong, since a std::mutex is not recursive.
    std::mutex mutex;
    // An array of rows, each with DirectionId, the name under Direction, and Works, which may be
    // something other than an array until the first work is added.
    Json directions;                        // the portfolio answer
    // Holds uploads only. A work without an entry here is still served a generated page by the
    // scan route.
    std::map<long long, std::string> scans; // work id → uploaded bytes
    std::map<long long, long long> requests; // direction id → PGAS request id
    long long nextWorkId = 16001;
    long long nextRequestId = 8901;

    // The second student's portfolio is the fixture as it stands, without requests.
    explicit PortfolioBook(const std::string &studentId)
    {
        // Malformed JSON makes parse throw here, so a broken fixture stops the installation of the
        // routes instead of failing in a later request.
        directions = Json::parse(readFixture(studentFixture(studentId, "portfolio.json")));
        if (studentId != kDemoStudentId) {
            // A separate number range from the demo student's, so new works of the two books start
            // 10000 apart and their ids are easy to tell from each other.
            nextWorkId = 26001;
            nextRequestId = 9901;
            return;
        }
        // The demo student starts with a request for direction 2, so posting one for that
        // direction returns 8812 and leaves nextRequestId at 8901.
        requests[2] = 8812;
        // Demo works of every status colour, one expired and one without a scan.
        Json &research = directions[0]["Works"];
        // Rows are picked by position while the direction ids 2 and 4 are passed by hand below, so
        // the fixture must list direction 2 first and direction 4 second. Reordering it would put
        // works under the wrong direction.
        const std::string researchName = directions[0]["Direction"].get<std::string>();
        research.push_back(portfolioWork(15802, "Утверждено", 4, 2, researchName, "Конкурс научных работ студентов",
                                "Публикация в сборнике трудов конференции", 111,
                                "Статья в сборнике международной конференции", "2024-03-12T00:00:00", true, true, 8.0));
        research.push_back(portfolioWork(15803, "Отклонено", 5, 2, researchName, "Студенческая научная весна",
                                "Участие в олимпиаде", 122, "Участник регионального этапа", "2024-04-02T00:00:00",
                                true, true, 0.0));
        research.push_back(portfolioWork(15804, "Исправлено", 6, 2, researchName, "Межвузовский семинар по анализу данных",
                                "Участие в олимпиаде", 121, "Призёр регионального этапа", "2024-05-20T00:00:00", false,
                                true, 4.0));
        Json &social = directions[1]["Works"];
        const std::string socialName = directions[1]["Direction"].get<std::string>();
        social.push_back(portfolioWork(15805, "Утверждено", 4, 4, socialName, "Волонтёрский форум 2022",
                              "Организация мероприятий", 211, "Организатор мероприятия института",
                              "2022-11-10T00:00:00", true, false, 3.0));
    }

    // Returns a pointer into `directions`, or null for an id the student has no row for. Use it
    // only while the mutex is held.
    Json *directionRow(long long id)
    {
        for (Json &row : directions) {
            if (row["DirectionId"].get<long long>() == id)
                return &row;
        }
        return nullptr;
    }

    // Looks only through this student's own list, which is how the scan routes turn away a work id
    // that belongs to another book.
    bool hasWork(long long id) const
    {
        for (const Json &row : directions) {
            if (!row["Works"].is_array())
                continue;
            for (const Json &item : row["Works"]) {
                if (item["PortfolioWorkId"].get<long long>() == id)
                    return true;
            }
        }
        return false;
    }
};

// The reception window of each direction, around `today`: open for direction 2, over
// for 4, not begun for 5.
std::pair<sys_days, sys_days> receptionWindow(long long direction, sys_days today)
{
    // With today at 10 March 2024, direction 2 runs from 3 to 17 March, direction 4 ran from 30
    // January to 19 February, and the default runs from 30 March to 19 April. The default takes in
    // every other id, not just 5, so callers check first that the direction exists.
    switch (direction) {
    case 2:
        return {today - days(7), today + days(7)};
    case 4:
        return {today - days(40), today - days(20)};
    default:
        return {today + days(20), today + days(40)};
    }
}

// Gives one period per direction row, in the order of the rows. The caller must hold the book's
// mutex.
Json pgasAnswer(PortfolioBook &book, sys_days today)
{
    Json items = Json::array();
    Json period = Json::parse(readFixture("ardenta/pgas_request.json"));
    for (const Json &row : book.directions) {
        const long long direction = row["DirectionId"].get<long long>();
        const auto [opens, closes] = receptionWindow(direction, today);
        // Each direction starts from a fresh copy of the template, so a RequestStatus cleared for
        // one direction doesn't carry over to the next.
        Json item = period;
        item["ReceiptionStartDate"] = isoDay(opens);
        item["ReceiptionEndDate"] = isoDay(closes);
        // The later stages are counted from the closing day. If reception closes on 17 March 2024,
        // checking runs from 20 to 31 March and the pretendent dates from 1 April to 30 July, so
        // the stages never overlap.
        item["CheckingStartDate"] = isoDay(closes + days(3));
        item["CheckingEndDate"] = isoDay(closes + days(14));
        item["PretendentStartDate"] = isoDay(closes + days(15));
        item["PretendentEndDate"] = isoDay(closes + days(135));
        // find is used rather than operator[], which would insert a request with id 0 for each
        // direction without one.
        const auto request = book.requests.find(direction);
        item["RequestId"] = request != book.requests.end() ? Json(request->second) : Json(nullptr);
        // The template's status stays only where a request exists; without one, both the id and
        // the status are null.
        if (request == book.requests.end())
            item["RequestStatus"] = nullptr;
        item["Direction"] = Json{{"Id", direction}, {"Name", row["Direction"]}};
        items.push_back(std::move(item));
    }
    return items;
}

// The body of a new work: every key of the form, of its kind, and a known sub-criterion
// of the direction named.
std::optional<std::string> refusalOfNewWork(const Json &body)
{
    // Also catches a body that isn't JSON at all: the route parses without exceptions, and the
    // discarded value that results is not an object.
    if (!body.is_object())
        return "Некорректные данные";
    // Pairs each key with the Json member function that tests its kind. The table is checked in
    // order and the first failure names the key in the message. The integer test is strict: 121
    // passes, while 121.0 and "121" do not.
    const std::pair<const char *, bool (Json::*)() const noexcept> keys[] = {
        {"Date", &Json::is_string},          {"SubTypeId", &Json::is_number_integer},
        {"IsUsedForGrants", &Json::is_boolean}, {"ContestName", &Json::is_string},
        {"HasScan", &Json::is_boolean},      {"DirectionId", &Json::is_number_integer},
        {"UpdateScanAndDocumentFields", &Json::is_boolean}, {"ScanFilename", &Json::is_string},
    };
    for (const auto &[key, isKind] : keys) {
        // contains must come first, since operator[] on a const object needs the key to be there.
        if (!body.contains(key) || !(body[key].*isKind)())
            return std::string("Поле ") + key + " обязательно";
    }
    // Document only has to be present and may be null. Ratio may be a whole number or a fraction.
    if (!body.contains("Document") || !body.contains("Ratio") || !body["Ratio"].is_number())
        return "Поля Document и Ratio обязательны";
    if (body["ContestName"].get<std::string>().empty())
        return "Укажите название мероприятия";
    // Runs last because the get calls rely on the kinds checked above. Sub-criterion 121 with
    // direction 2 passes; 121 with direction 4, or an id not in the dictionaries, is refused.
    const auto sub = subCriterionOf(body["SubTypeId"].get<long long>());
    if (!sub || sub->first != body["DirectionId"].get<long long>())
        return "Подкритерий не относится к выбранному направлению";
    return std::nullopt;
}

} // namespace

// Writes the objects and builds the cross-reference table alongside them, appending the table at
// the end. Objects are numbered from 1 in the order given, and the trailer names object 1 as the
// root, so the first entry must be the catalog.
std::string pdfOfObjects(const std::vector<std::string> &objects)
{
    std::string pdf = "%PDF-1.4\n";
    std::string xref = "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    int number = 1;
    for (const std::string &object : objects) {
        char offset[32];
        // The offset has to be taken before the object is appended, as it must point at the
        // object's first byte. The first is always 9, the length of the header line. Each table
        // entry must be exactly 20 bytes, hence the space before the line break.
        std::snprintf(offset, sizeof offset, "%010zu 00000 n \n", pdf.size());
        xref += offset;
        pdf += std::to_string(number++) + " 0 obj\n" + object + "\nendobj\n";
    }
    // Measured before the table is appended, because startxref must give the position of the word
    // "xref". /Size counts the free entry 0 as well: five objects give 6.
    const std::size_t start = pdf.size();
    pdf += xref + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(start)
           + "\n%%EOF\n";
    return pdf;
}

void installPortfolioRoutes(FakeService &service, const std::shared_ptr<ArdentaFake> &fake)
{
    // Each student's book; a student of an account without a fixture of its own has none.
    auto books = std::make_shared<std::map<std::string, std::shared_ptr<PortfolioBook>>>();
    // The map is filled here and only read afterwards, so handlers search it without a lock. What
    // changes is inside each book, behind that book's mutex. The handlers share ownership of the
    // map, which keeps it alive after this function returns.
    for (const std::string &student : {kDemoStudentId, kSecondStudentId})
        (*books)[student] = std::make_shared<PortfolioBook>(student);
    // Weak, so the routes don't prolong the fake's life. Once it is gone, a handler returns
    // without writing an answer.
    const std::weak_ptr<ArdentaFake> steering = fake;
    // The routes whose first group is the token's own student, with that student's book.
    const auto own = [&service, steering, books](const std::string &method, const std::string &pattern, auto answer) {
        service.route(method, pattern, [steering, books, answer](const httplib::Request &req, httplib::Response &res) {
            const std::shared_ptr<ArdentaFake> self = steering.lock();
            if (!self)
                return;
            const auto account = self->authorize(req, &res);
            if (!account)
                return;
            // Tested before the book is looked up, so another student's id gets 403 whether or not
            // a book exists for it. The 404 below is left for the account's own students without a
            // book. Profiles that can't be parsed give an empty set, hence 403.
            if (studentIdsOf(*account).count(req.matches[1].str()) == 0)
                return replyMessage(res, 403, "Нет доступа к данным этого студента");
            const auto found = books->find(req.matches[1].str());
            if (found == books->end())
                return replyMessage(res, 404, "Портфолио не найдено");
            answer(*self, *found->second, req, res);
        });
    };
    // Needs a valid token but no particular student, as the answers come from the constant
    // dictionaries and involve no book or lock.
    const auto dictionary = [&service, steering](const std::string &pattern, auto answer) {
        service.route("GET", pattern, [steering, answer](const httplib::Request &req, httplib::Response &res) {
            const std::shared_ptr<ArdentaFake> self = steering.lock();
            if (self && self->authorize(req, &res))
                replyJson(res, 200, answer(req).dump());
        });
    };

    own("GET", R"(/api/Portfolio/(\d+))",
        [](ArdentaFake &, PortfolioBook &book, const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(book.mutex);
            replyJson(res, 200, book.directions.dump());
        });
    own("POST", R"(/api/Portfolio/(\d+))",
        [](ArdentaFake &, PortfolioBook &book, const httplib::Request &req, httplib::Response &res) {
            if (!isJsonRequest(req))
                return replyMessage(res, 415, "Unsupported Media Type");
            // The false turns exceptions off, so bad JSON reaches refusalOfNewWork as a discarded
            // value and ends as a 400.
            const Json body = Json::parse(req.body, nullptr, false);
            if (const std::optional<std::string> refusal = refusalOfNewWork(body))
                return replyMessage(res, 400, *refusal);
            // Locked only now, because the checks above read nothing but the body and the constant
            // dictionaries.
            std::lock_guard lock(book.mutex);
            const long long direction = body["DirectionId"].get<long long>();
            // The direction is known to the dictionaries by this point, but the student's own
            // portfolio may still have no row for it.
            Json *row = book.directionRow(direction);
            if (!row)
                return replyMessage(res, 400, "Неизвестное направление");
            const long long subTypeId = body["SubTypeId"].get<long long>();
            // Dereferenced without a test because refusalOfNewWork has already found this
            // sub-criterion.
            const Json &criterion = *subCriterionOf(subTypeId)->second;
            // Taken after the last refusal, so a rejected body uses up no id.
            const long long id = book.nextWorkId++;
            // HasScan starts as false whatever the body says; it turns true when the file arrives
            // through the upload route, which needs the id returned here.
            Json added = portfolioWork(id, "Добавлено", 7, direction, (*row)["Direction"].get<std::string>(),
                              body["ContestName"].get<std::string>(), criterion["Name"].get<std::string>(), subTypeId,
                              subCriterionName(subTypeId), body["Date"].get<std::string>(), false, true, 0.0);
            // These three replace what portfolioWork filled in: a calculated mark of 0.0, a ratio
            // of 1.0 and, without a scan, a null file name.
            added["CalculatedMark"] = nullptr;
            added["Ratio"] = body["Ratio"];
            added["ScanFilename"] = body["ScanFilename"];
            if (!(*row)["Works"].is_array())
                (*row)["Works"] = Json::array();
            (*row)["Works"].push_back(std::move(added));
            replyJson(res, 200, std::to_string(id)); // the id as a bare number
        });
    own("POST", R"(/api/Files/portfolio/(\d+)/(\d+))",
        [](ArdentaFake &, PortfolioBook &book, const httplib::Request &req, httplib::Response &res) {
            if (!req.is_multipart_form_data() || req.files.size() != 1 || !req.has_file("file"))
                return replyMessage(res, 400, "Ожидается один файл в поле file");
            // httplib returns the part by value; binding a const reference to its member keeps the
            // whole part alive until the handler ends.
            const std::string &content = req.get_file_value("file").content;
            // The limit itself is allowed: 2097152 bytes pass and 2097153 get 413.
            if (content.size() > kScanLimit)
                return replyMessage(res, 413, "Файл больше 2 МБ");
            std::lock_guard lock(book.mutex);
            const long long id = std::stoll(req.matches[2].str());
            if (!book.hasWork(id))
                return replyMessage(res, 404, "Достижение не найдено");
            // A second upload for the same work replaces the first. The hasWork test above keeps
            // entries to works that are listed.
            book.scans[id] = content;
            // The listed work is updated under the same lock as the bytes, so a reader of the
            // portfolio sees both changes or neither.
            for (Json &row : book.directions) {
                if (!row["Works"].is_array())
                    continue;
                for (Json &item : row["Works"]) {
                    if (item["PortfolioWorkId"].get<long long>() == id) {
                        item["HasScan"] = true;
                        item["ScanFilename"] = req.get_file_value("file").filename;
                    }
                }
            }
            replyJson(res, 200, "true");
        });
    own("GET", R"(/api/Files/portfolio/(\d+)/(\d+))",
        [](ArdentaFake &, PortfolioBook &book, const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(book.mutex);
            const long long id = std::stoll(req.matches[2].str());
            if (!book.hasWork(id))
                return replyMessage(res, 404, "Достижение не найдено");
            const auto scan = book.scans.find(id);
            res.status = 200;
            // Uploaded bytes are returned as they came; otherwise a page is generated that shows
            // the work's id, for example "Portfolio scan 15802".
            res.set_content(scan != book.scans.end() ? scan->second : demoPdf("Portfolio scan " + std::to_string(id)),
                            "application/pdf");
        });
    own("GET", R"(/api/PgasRequest/GetPGASRequestPeriodAndRequest/(\d+))",
        [](ArdentaFake &self, PortfolioBook &book, const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(book.mutex);
            replyJson(res, 200, pgasAnswer(book, self.today()).dump());
        });
    own("GET", R"(/api/PgasRequest/GetPrintableRequest/(\d+)/(\d+)/(\d+))",
        [](ArdentaFake &, PortfolioBook &book, const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(book.mutex);
            // The second group is the direction and the third the request id, and both must agree.
            // The id is compared as text, so 8812 matches and 08812 does not.
            const auto request = book.requests.find(std::stoll(req.matches[2].str()));
            if (request == book.requests.end() || std::to_string(request->second) != req.matches[3].str())
                return replyMessage(res, 404, "Заявка не найдена");
            res.status = 200;
            res.set_content(demoPdf("PGAS request " + req.matches[3].str()), "application/pdf");
        });
    own("POST", R"(/api/PgasRequest/(\d+)/(\d+))",
        [](ArdentaFake &self, PortfolioBook &book, const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(book.mutex);
            const long long direction = std::stoll(req.matches[2].str());
            // Comes before the window test, since receptionWindow would treat an unknown direction
            // as one not yet begun and the answer would be 400 instead of 404.
            if (!book.directionRow(direction))
                return replyMessage(res, 404, "Направление не найдено");
            const sys_days today = self.today();
            const auto [opens, closes] = receptionWindow(direction, today);
            // Both ends count as open, so a request on the closing day is still taken.
            if (today < opens || today > closes)
                return replyMessage(res, 400, "Приём заявлений закрыт");
            // Posting again is harmless: the second student's first request gets 9901, and a
            // repeat for that direction returns 9901 without taking a new number.
            if (!book.requests.count(direction))
                book.requests[direction] = book.nextRequestId++;
            replyJson(res, 200, std::to_string(book.requests[direction]));
        });

    dictionary("/api/Dict/GetDictPortfolioDirections",
               [](const httplib::Request &) { return portfolioDictionaries()["directions"]; });
    dictionary(R"(/api/Dict/GetDictPortfolioWorkTypes/(\d+))", [](const httplib::Request &req) {
        // An unknown direction gives an empty list rather than an error. The contains test is
        // needed because operator[] on const Json must not meet a missing key.
        const Json &criteria = portfolioDictionaries()["criteria"];
        return criteria.contains(req.matches[1].str()) ? criteria[req.matches[1].str()] : Json::array();
    });
    dictionary(R"(/api/Dict/GetDictPortfolioWorkSubTypes/(\d+))", [](const httplib::Request &req) {
        // Keyed by criterion, not direction: 12 gives the entries 121 and 122, while 2 gives an
        // empty list.
        const Json &subs = portfolioDictionaries()["subCriteria"];
        return subs.contains(req.matches[1].str()) ? subs[req.matches[1].str()] : Json::array();
    });
}

} // namespace kelmor::sandbox
