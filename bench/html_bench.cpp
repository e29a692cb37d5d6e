// The HTML toolkit on a quiz page: 50 question blocks of the kinds Moodle sends (single and
// multiple choice, true/false, matching, short answer, cloze, essay), each parsed and asked
// what the question parser asks of it.
//
// Then hostile and oversized pages: markup nested far past the depth limit, a page of
// megabytes turned into plain text and rich text, and one question with thousands of choices
// beside gumbo alone parsing the same page.
//
//   html_bench [--benchmark_filter=…] [--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true]
//
// Goals (release build), printed after the runs with the median of each figure: the whole
// quiz page, parsed and queried, in under 10 ms; 100,000 nested elements parsed in at most
// 100 ms; a 6 MB quiz page parsed, turned into plain text and sanitised in under 1 s
// together; a question with 30,000 choices read in at most 1.2 times gumbo's bare parse of
// the same page, measured in the same run.

#include "core/html/html.h"
#include "core/html/rich_text.h"
#include "core/html/selector.h"
#include "core/utils/heap_policy.h"
#include "features/elearning/quiz/moodle_question_parser.h"

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace kelmor;

namespace {

constexpr int kQuestions = 50;

QString hiddenFields(const QString &prefix)
{
    return QStringLiteral("<input type=\"hidden\" name=\"%1:sequencecheck\" value=\"1\">"
                          "<input type=\"hidden\" name=\"%1:flagged\" value=\"0\">")
        .arg(prefix);
}

QString choices(const QString &prefix, const QString &type, int count)
{
    QString out = QStringLiteral("<div class=\"ablock\"><div class=\"prompt\">Выберите один ответ:</div><div class=\"answer\">");
    for (int i = 0; i < count; ++i) {
        const QString name = type == u"radio" ? QString(prefix + u"answer") : QString(prefix + u"choice" + QString::number(i));
        const QString id = prefix + u"answer" + QString::number(i);
        out += QStringLiteral("<div class=\"r%1\"><input type=\"%2\" name=\"%3\" value=\"%4\" id=\"%5\"%6>"
                              "<label for=\"%5\" class=\"ml-1\"><span class=\"answernumber\">%7. </span>"
                              "Вариант ответа номер %4 &mdash; с <b>разметкой</b></label></div>")
                   .arg(i % 2)
                   .arg(type, name)
                   .arg(i)
                   .arg(id, i == 1 ? QStringLiteral(" checked=\"checked\"") : QString())
                   .arg(QChar(u'a' + i));
    }
    return out + u"</div></div>";
}

QString questionBlock(int slot)
{
    const QString prefix = QStringLiteral("q4711:%1_").arg(slot);
    const QString text =
        QStringLiteral("<div class=\"qtext\"><p>Вопрос %1: что верно для функции <i>f</i>(<i>x</i>) = x&sup2;?</p>"
                       "<p><img src=\"https://eos.example/pluginfile.php/1/question/%1/graph.png\" alt=\"График\"></p></div>")
            .arg(slot);
    QString kind;
    QString body;
    switch (slot % 7) {
    case 0:
        kind = QStringLiteral("multichoice");
        body = text + choices(prefix, QStringLiteral("radio"), 4);
        break;
    case 1:
        kind = QStringLiteral("multichoice");
        body = text + choices(prefix, QStringLiteral("checkbox"), 5);
        break;
    case 2:
        kind = QStringLiteral("truefalse");
        body = text + choices(prefix, QStringLiteral("radio"), 2);
        break;
    case 3: {
        kind = QStringLiteral("matching");
        QString rows;
        for (int i = 0; i < 4; ++i)
            rows += QStringLiteral("<tr class=\"r%1\"><td class=\"text\"><p>Понятие %2</p></td><td class=\"control\">"
                                   "<select id=\"menu%3sub%2\" name=\"%3sub%2\" class=\"select custom-select\">"
                                   "<option value=\"0\">Выбрать...</option><option value=\"1\">Определение 1</option>"
                                   "<option value=\"2\" selected=\"selected\">Определение 2</option>"
                                   "<option value=\"3\">Определение 3</option></select></td></tr>")
                        .arg(i % 2)
                        .arg(i)
                        .arg(prefix);
        body = text + u"<table class=\"answer\"><tbody>" + rows + u"</tbody></table>";
        break;
    }
    case 4:
        kind = QStringLiteral("shortanswer");
        body = text
               + QStringLiteral("<div class=\"ablock form-inline\"><label for=\"%1answer\">Ответ:</label>"
                                "<span class=\"answer\"><input type=\"text\" name=\"%1answer\" id=\"%1answer\" "
                                "size=\"80\" class=\"form-control d-inline\" value=\"42\"></span></div>")
                     .arg(prefix);
        break;
    case 5:
        kind = QStringLiteral("multianswer cloze");
        body = QStringLiteral("<div class=\"qtext\"><p>Столица Франции &mdash; <span class=\"subquestion\">"
                              "<input type=\"text\" name=\"%1sub1_answer\" size=\"10\" value=\"\"></span>, "
                              "а Италии &mdash; <span class=\"subquestion\"><select name=\"%1sub2_answer\">"
                              "<option value=\"\"></option><option value=\"1\">Рим</option><option value=\"2\">Милан"
                              "</option></select></span>.</p></div>")
                   .arg(prefix);
        break;
    default:
        kind = QStringLiteral("essay");
        body = text
               + QStringLiteral("<div class=\"ablock\"><div class=\"answer\"><textarea name=\"%1answer\" rows=\"15\" "
                                "cols=\"60\">Мой ответ &lt;черновик&gt;</textarea></div></div>")
                     .arg(prefix);
    }
    return QStringLiteral("<div id=\"question-4711-%1\" class=\"que %2 deferredfeedback notyetanswered\">"
                          "<div class=\"info\"><h3 class=\"no\">Вопрос <span class=\"qno\">%1</span></h3>"
                          "<div class=\"state\">Пока нет ответа</div><div class=\"grade\">Балл: 1,00</div></div>"
                          "<div class=\"content\"><div class=\"formulation clearfix\">"
                          "<h4 class=\"accesshide\">Текст вопроса</h4>%3%4</div></div></div>")
        .arg(slot)
        .arg(kind, hiddenFields(prefix), body);
}

QStringList questionBlocks()
{
    QStringList blocks;
    for (int slot = 1; slot <= kQuestions; ++slot)
        blocks.append(questionBlock(slot));
    return blocks;
}

// The first element of `question` or below it that matches.
const html::Node *first(const html::Node &question, QStringView selector)
{
    const html::Selector compiled(selector);
    return compiled.matches(question) ? &question : question.querySelector(compiled);
}

// What the question parser asks of one question (its document, or its block in a page);
// returns a count so that nothing is optimised away.
qsizetype askLikeTheQuestionParser(const html::Node &question)
{
    qsizetype seen = 0;
    html::Node *qtext = question.querySelector(u".qtext");
    seen += qtext ? qtext->innerHtml().trimmed().size() : 0;
    for (const html::Node *hidden : question.querySelectorAll(u"input[type=\"hidden\"]"))
        seen += hidden->attribute(u"name").size() + hidden->attribute(u"value").size();

    const html::Node *matching = first(question, u".que.matching");
    const html::Node *cloze = first(question, u".que.cloze");
    const html::Node *multichoice = first(question, u".que.multichoice");
    const html::Node *truefalse = first(question, u".que.truefalse");
    const html::Node *shortanswer = first(question, u".que.shortanswer");
    const html::Node *numerical = first(question, u".que.numerical");
    const html::Node *essay = first(question, u".que.essay");

    const auto labelText = [&](const html::Node &input) {
        const html::Node *label = question.findByAttribute(u"for", input.attribute(u"id"), u"label");
        return label ? label->textContent().trimmed() : input.attribute(u"value");
    };

    if (matching) {
        if (const html::Node *select = matching->querySelector(u"select")) {
            for (const html::Node *option : select->querySelectorAll(u"option"))
                seen += option->textContent().size() + option->hasAttribute(u"selected");
        }
        for (const html::Node *row : matching->querySelectorAll(u"table.answer tr")) {
            const html::Node *cell = row->querySelector(u"td.text");
            const html::Node *select = row->querySelector(u"select");
            if (cell && select)
                seen += cell->textContent().trimmed().size() + select->attribute(u"name").size();
        }
    } else if (cloze && qtext) {
        for (html::Node *field : qtext->querySelectorAll(u"input[type=\"text\"], select")) {
            const QString name = field->attribute(u"name");
            if (field->isElement(u"select")) {
                for (const html::Node *option : field->querySelectorAll(u"option"))
                    seen += option->textContent().size();
                field->replaceWithText(u"{select:" + name + u'}');
            } else {
                field->replaceWithText(u"{input:" + name + u'}');
            }
        }
        seen += qtext->innerHtml().trimmed().size();
    } else if (!multichoice && !truefalse && (shortanswer || numerical)) {
        if (const html::Node *input = question.querySelector(u"input[type=\"text\"]"))
            seen += input->attribute(u"value").size();
    } else if (essay) {
        if (const html::Node *textarea = question.querySelector(u"textarea"))
            seen += textarea->textContent().trimmed().size();
    } else {
        for (const html::Node *radio : question.querySelectorAll(u"input[type=\"radio\"]"))
            seen += labelText(*radio).size() + radio->hasAttribute(u"checked");
        for (const html::Node *box : question.querySelectorAll(u"input[type=\"checkbox\"]"))
            seen += labelText(*box).size() + box->hasAttribute(u"checked");
    }
    return seen;
}

// Each question's HTML on its own, as the attempt page's reply delivers it.
void BM_QuizPageQuestionByQuestion(benchmark::State &state)
{
    const QStringList blocks = questionBlocks();
    qsizetype bytes = 0;
    for (const QString &block : blocks)
        bytes += block.toUtf8().size();
    for (auto _ : state) {
        qsizetype seen = 0;
        for (const QString &block : blocks) {
            const auto document = html::parse(block);
            seen += askLikeTheQuestionParser(document->root());
        }
        benchmark::DoNotOptimize(seen);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["questions"] = kQuestions;
}
BENCHMARK(BM_QuizPageQuestionByQuestion)->Unit(benchmark::kMillisecond);

// The same blocks as one page, parsed once and asked block by block.
void BM_QuizPageAsOneDocument(benchmark::State &state)
{
    const QString page = u"<!DOCTYPE html><html><body><form id=\"responseform\">" + questionBlocks().join(u'\n')
                         + u"</form></body></html>";
    for (auto _ : state) {
        const auto document = html::parse(page);
        qsizetype seen = 0;
        for (const html::Node *block : document->querySelectorAll(u"div.que"))
            seen += askLikeTheQuestionParser(*block);
        benchmark::DoNotOptimize(seen);
    }
    state.SetBytesProcessed(state.iterations() * page.toUtf8().size());
}
BENCHMARK(BM_QuizPageAsOneDocument)->Unit(benchmark::kMillisecond);

// Parsing alone, for comparison.
void BM_QuizPageParseOnly(benchmark::State &state)
{
    const QString page = questionBlocks().join(u'\n');
    for (auto _ : state)
        benchmark::DoNotOptimize(html::parse(page));
}
BENCHMARK(BM_QuizPageParseOnly)->Unit(benchmark::kMillisecond);

// 100,000 elements, each inside the one before, never closed.
void BM_NestedElements(benchmark::State &state)
{
    const QString markup = QStringLiteral("<div><span>").repeated(int(state.range(0)) / 2) + u"bottom";
    for (auto _ : state)
        benchmark::DoNotOptimize(html::parseFragment(markup));
    state.counters["elements"] = double(state.range(0));
}
BENCHMARK(BM_NestedElements)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The quiz page repeated to about 6 MB: parsed once, then turned into plain text and rich text.
void BM_LargePageTextAndRichText(benchmark::State &state)
{
    const QString blocks = questionBlocks().join(u'\n');
    QString page;
    while (page.toUtf8().size() < 6 * 1024 * 1024)
        page += blocks;
    for (auto _ : state) {
        const auto document = html::parseFragment(page);
        benchmark::DoNotOptimize(html::toPlainText(document->root()));
        benchmark::DoNotOptimize(html::sanitizeForRichText(document->root()));
    }
    state.SetBytesProcessed(state.iterations() * page.toUtf8().size());
}
BENCHMARK(BM_LargePageTextAndRichText)->Unit(benchmark::kMillisecond);

QString questionWithChoices(int count)
{
    return QStringLiteral("<div id=\"question-1-1\" class=\"que multichoice\"><div class=\"qtext\">Вопрос</div>")
           + choices(QStringLiteral("q1:1_"), QStringLiteral("radio"), count) + u"</div>";
}

// One single-choice question with 30,000 labelled choices, read by the question parser.
void BM_QuestionWithManyChoices(benchmark::State &state)
{
    QuizQuestion question;
    question.slot = 1;
    question.type = QStringLiteral("multichoice");
    question.html = questionWithChoices(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(MoodleQuestionParser::parseQuestion(question));
    state.SetBytesProcessed(state.iterations() * question.html.toUtf8().size());
}
BENCHMARK(BM_QuestionWithManyChoices)->Arg(10'000)->Arg(30'000)->Unit(benchmark::kMillisecond);

// The anchor of the one above: gumbo alone parsing the same page from its UTF-8 bytes, with
// its own allocator, and freeing its tree.
void BM_QuestionWithManyChoicesBareGumbo(benchmark::State &state)
{
    const QByteArray utf8 = questionWithChoices(int(state.range(0))).toUtf8();
    for (auto _ : state) {
        GumboOutput *output = gumbo_parse(utf8.constData());
        benchmark::DoNotOptimize(output);
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
    state.SetBytesProcessed(state.iterations() * utf8.size());
}
BENCHMARK(BM_QuestionWithManyChoicesBareGumbo)->Arg(10'000)->Arg(30'000)->Unit(benchmark::kMillisecond);

// Keeps the wall time of every run by name, for the goals printed after the runs.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_times[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median in milliseconds, or a negative number when the benchmark did not run.
    double median(const std::string &name) const
    {
        const auto found = m_times.find(name);
        if (found == m_times.end() || found->second.empty())
            return -1;
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> m_times;
};

void printTimeGoal(const GoalReporter &reporter, const char *what, const std::string &name, double goalMs)
{
    const double ms = reporter.median(name);
    if (ms >= 0)
        std::printf("%s: %.1f ms (goal: at most %.0f ms) %s\n", what, ms, goalMs, ms <= goalMs ? "met" : "NOT MET");
}

void printRatioGoal(const GoalReporter &reporter, const char *what, const std::string &name, const std::string &anchor,
                    double goal)
{
    const double ms = reporter.median(name);
    const double anchorMs = reporter.median(anchor);
    if (ms < 0 || anchorMs <= 0)
        return;
    const double ratio = ms / anchorMs;
    std::printf("%s: %.1f ms against %.1f ms, %.2fx (goal: at most %.2fx) %s\n", what, ms, anchorMs, ratio, goal,
                ratio <= goal ? "met" : "NOT MET");
}

} // namespace

int main(int argc, char **argv)
{
    // The program's own memory policy, so that a parse meets the heap as it does there.
    kelmor::applyHeapPolicy();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTimeGoal(reporter, "quiz page parsed and queried", "BM_QuizPageQuestionByQuestion", 10);
    printTimeGoal(reporter, "100,000 nested elements", "BM_NestedElements/100000", 100);
    printTimeGoal(reporter, "6 MB page, plain text and rich text", "BM_LargePageTextAndRichText", 1000);
    printRatioGoal(reporter, "30,000-choice question / bare gumbo parse", "BM_QuestionWithManyChoices/30000",
                   "BM_QuestionWithManyChoicesBareGumbo/30000", 1.2);
    benchmark::Shutdown();
    return 0;
}
