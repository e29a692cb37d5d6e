#pragma once

// The grades kept in a saved course's manifest: the student's own when the course was
// saved, or the sender's of an imported archive.

#include "core/state/provider_container.h"
#include "features/offline_courses/offline_course_manifest.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace kelmor {

class SavedCourseLearningStateController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The saved grades page's controller comes with its page")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool hasManifest READ hasManifest NOTIFY changed)
    Q_PROPERTY(QString intro READ intro CONSTANT)
    // "Дата: …", empty without a check time.
    Q_PROPERTY(QString dateLine READ dateLine NOTIFY changed)
    // [{title, subtitle}]
    Q_PROPERTY(QVariantList grades READ grades NOTIFY changed)

public:
    using ManifestReader = std::function<std::optional<OfflineCourseManifest>(qint64 courseId)>;

    SavedCourseLearningStateController(qint64 courseId, ManifestReader read, QObject *parent = nullptr);

    // Pushes the page of the saved course `courseId`; false when the navigator refused it.
    static bool open(state::ProviderContainer &container, qint64 courseId);

    QString title() const;
    bool hasManifest() const { return m_manifest.has_value(); }
    QString intro() const;
    QString dateLine() const;
    QVariantList grades() const;

    // Reads the manifest again; a failed read counts as none.
    Q_INVOKABLE void reload();

Q_SIGNALS:
    void changed();

private:
    qint64 m_courseId = 0;
    ManifestReader m_read;
    std::optional<OfflineCourseManifest> m_manifest;
};

} // namespace kelmor
