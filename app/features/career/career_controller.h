#pragma once

#include "core/auth/owner_binding.h"
#include "core/state/provider_container.h"
#include "features/career/career_repository.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace kelmor {

// The logic of CareerScreen ("Центр карьеры"): the profile loaded when the screen opens
// and on every reload ("loading", then "data" or "error" with its message), and the two
// writes, one at a time, each replacing the shown profile by the one it answers. A
// refusal of the cabinet is posted as a snack bar; the shown profile then stays. A load
// waits, "loading", while the session's card with the record book the cabinet signs in
// with is on its way.
class CareerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The career office screen's controller comes with the screen")
    Q_PROPERTY(QString loadState READ loadState NOTIFY profileChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY profileChanged)
    // The chosen status's index in statusChoices; -1 for none.
    Q_PROPERTY(int statusIndex READ statusIndex NOTIFY profileChanged)
    // {name, category} per specialty, the category as its label, in the cabinet's order.
    Q_PROPERTY(QVariantList specialties READ specialties NOTIFY profileChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QStringList statusChoices READ statusChoices CONSTANT)
    Q_PROPERTY(QStringList categoryChoices READ categoryChoices CONSTANT)
    Q_PROPERTY(int maxNameLength READ maxNameLength CONSTANT)

public:
    static inline const QString kLoadFailure = QStringLiteral("Не удалось загрузить данные Центра карьеры.");

    explicit CareerController(state::ProviderContainer &container, QObject *parent = nullptr);
    ~CareerController() override;

    QString loadState() const { return m_state; }
    QString errorMessage() const { return m_error; }
    int statusIndex() const;
    QVariantList specialties() const;
    bool saving() const { return m_saving; }
    QStringList statusChoices() const { return careerStatusLabels(); }
    QStringList categoryChoices() const { return careerCategoryLabels(); }
    int maxNameLength() const { return CareerRepository::kMaxNameLength; }
    const CareerProfile &profile() const { return m_profile; }
    const OwnerBinding &ownerBinding() const { return m_owner; }

    // Loads the profile again; the body waits for it. Returns at once.
    Q_INVOKABLE void reload();
    // Sets the status (1 to 3); nothing while another write runs.
    Q_INVOKABLE void saveStatus(int status);
    // Adds a specialty of the category (1 to 3); nothing for a name of only spaces or
    // while another write runs.
    Q_INVOKABLE void addSpecialty(int category, const QString &name);

Q_SIGNALS:
    void profileChanged();
    void savingChanged();

private:
    using Write = std::function<QCoro::Task<DmrResult<CareerProfile>>(CareerRepository &)>;

    static QCoro::Task<> load(QPointer<CareerController> self, std::shared_ptr<CareerRepository> repository,
                              quint64 generation, std::optional<SessionSnapshot> ticket);
    static QCoro::Task<> write(QPointer<CareerController> self, std::shared_ptr<CareerRepository> repository,
                               Write writing, std::optional<SessionSnapshot> ticket);
    void startWrite(Write writing);
    void setSaving(bool on);
    void forgetOwner();

    QPointer<state::ProviderContainer> m_container;
    OwnerBinding m_owner;
    QString m_state = QStringLiteral("loading");
    QString m_error;
    CareerProfile m_profile;
    quint64 m_generation = 0;
    // A profile was shown for the owner: a reload then waits for the cabinet, and the saved
    // copy stands in only when it fails.
    bool m_shown = false;
    bool m_saving = false;
};

} // namespace kelmor
