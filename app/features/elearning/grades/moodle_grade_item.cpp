/*
 * Reads one grade item from a JSON object and writes an item back under the same keys. Most
 * members go through one JsonReader whose errors are tested together, and the three members that
 * may come in several forms are handled after that test. GradesApi uses the reading for fresh
 * replies and for its kept copy alike, so a change here affects both.
 */
#include "features/elearning/grades/moodle_grade_item.h"

#include "core/json/json_reader.h"
#include "core/network/models/model_reading.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

namespace kelmor {

using json::JsonReader;
using json::KeyMatch;

namespace {

} // namespace

ModelResult<MoodleGradeItem> MoodleGradeItem::fromJson(const Json &object)
{
    using R = ModelResult<MoodleGradeItem>;
    JsonReader r(object, KeyMatch::Exact);
    MoodleGradeItem item;
    item.id = r.optInt("id").value_or(0);
    // Kept as an optional, so that an item without a grade is not mistaken for a grade of 0.
    item.graderaw = r.optReal("graderaw");
    // Falling back to item.itemname keeps the default declared in the struct; the members below
    // written this way do the same.
    item.itemname = r.optString("itemname").value_or(item.itemname);
    item.itemmodule = r.optString("itemmodule").value_or(QString());
    item.itemnumber = r.optInt("itemnumber").value_or(0);
    item.gradeformatted = r.optString("gradeformatted").value_or(item.gradeformatted);
    item.grademin = r.optReal("grademin").value_or(item.grademin);
    item.grademax = r.optReal("grademax").value_or(item.grademax);
    item.percentageformatted = r.optString("percentageformatted").value_or(item.percentageformatted);
    item.feedback = r.optString("feedback").value_or(QString());
    if (!r.ok())
        return R::fail(model_reading::errorOf(r));
    if (const Json *cmid = json::present(object, "cmid")) {
        // A number is cut to a whole one, so 12.9 gives 12. Missing or null leaves the field
        // empty, but a present value that yields no integer fails the item.
        item.cmid = moodle_values::truncatedInteger(*cmid);
        if (!item.cmid)
            return R::fail(JsonModelError::typeError(QStringLiteral("cmid"),
                                                     QStringLiteral("expected number, got ") + json::kindName(*cmid)));
    }
    // The text form is taken, so a number such as 15 is kept as "15".
    if (const Json *instance = json::present(object, "iteminstance"))
        item.iteminstance = moodle_values::textForm(*instance);
    if (const Json *format = json::present(object, "feedbackformat"))
        item.feedbackformat = moodle_values::textForm(*format);
    return R::ok(std::move(item));
}

Json MoodleGradeItem::toJson() const
{
    Json out = Json::object();
    out["id"] = id;
    // An empty id is written as null instead of being left out; fromJson treats null as missing,
    // so it reads back empty.
    out["cmid"] = cmid ? Json(*cmid) : Json(nullptr);
    out["graderaw"] = graderaw ? Json(*graderaw) : Json(nullptr);
    out["itemname"] = json::toStd(itemname);
    out["itemmodule"] = json::toStd(itemmodule);
    out["iteminstance"] = json::toStd(iteminstance);
    out["itemnumber"] = itemnumber;
    out["gradeformatted"] = json::toStd(gradeformatted);
    out["grademin"] = grademin;
    out["grademax"] = grademax;
    out["percentageformatted"] = json::toStd(percentageformatted);
    out["feedback"] = json::toStd(feedback);
    out["feedbackformat"] = json::toStd(feedbackformat);
    return out;
}

} // namespace kelmor
