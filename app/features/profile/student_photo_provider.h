#pragma once

#include "core/state/provider_container.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace kelmor {

// The pictures the profile decoded from its stored text, by a key made of their content,
// for the image provider to hand to the view. It keeps the last few only.
class StudentPhotoBook {
public:
    static constexpr qsizetype kKept = 4;

    // The key under which `image` can be asked for ("picture/<key>" of the provider).
    QString put(const QImage &image);
    std::optional<QImage> get(const QString &key) const;

private:
    mutable QMutex m_mutex;
    QHash<QString, QImage> m_images;
    QStringList m_order; // oldest first
};

extern const state::Provider<StudentPhotoBook> studentPhotoBookProvider;

// The QML image provider "studentphoto" behind the profile's avatar:
// "picture/<key>" is a picture of the StudentPhotoBook; "address/<base64url address>" is a
// trusted photo address (TrustedUriPolicy::trustedStudentPhoto), fetched on the UI thread
// with the university token only when it lies on the university API's host.
class StudentPhotoImageProvider final : public QQuickAsyncImageProvider {
public:
    static constexpr const char *providerId = "studentphoto";

    explicit StudentPhotoImageProvider(state::ProviderContainer &container);

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // The image sources of the view.
    static QString pictureSource(const QString &key);
    static QString addressSource(const QUrl &address);

private:
    QPointer<state::ProviderContainer> m_container;
};

} // namespace kelmor
