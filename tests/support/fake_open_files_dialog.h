#pragma once

#include "core/platform/open_files_dialog.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <deque>
#include <vector>

namespace kelmor::testing {

// A local file of `bytes` under `directory`, as the dialog would hand it over; an empty
// path when it could not be written.
inline PickedFile writePickedFile(const QString &directory, const QString &name, const QByteArray &bytes)
{
    const QString path = directory + u'/' + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return PickedFile{path, name, bytes.size()};
}

// The file-open dialog of a test: it records every request and answers with what the
// test queued (willPick, willCancel, willFail), or with a cancel when nothing is queued.
class FakeOpenFilesDialog final : public OpenFilesDialog {
public:
    void willPick(QList<PickedFile> files) { m_answers.push_back(Answer::ok(std::move(files))); }
    void willCancel() { m_answers.push_back(Answer::ok(std::nullopt)); }
    void willFail(QString message = {}) { m_answers.push_back(Answer::fail({std::move(message)})); }

    const std::vector<Request> &requests() const { return m_requests; }

    QCoro::Task<Answer> chooseFiles(Request request) override
    {
        m_requests.push_back(std::move(request));
        Answer answer = Answer::ok(std::nullopt);
        if (!m_answers.empty()) {
            answer = std::move(m_answers.front());
            m_answers.pop_front();
        }
        co_return answer;
    }

private:
    std::vector<Request> m_requests;
    std::deque<Answer> m_answers;
};

} // namespace kelmor::testing
