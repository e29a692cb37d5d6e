#pragma once

// The stores a demo repository object owns (its grade drafts, its message drafts): one per
// repository object and kind, registered by a companion the repository keeps alive, so that
// the store and its entry go when the object is destroyed.

#include "teacher_app/data/teacher_repository.h"

#include <map>
#include <memory>

namespace kelmor::teacher {

template <typename Store>
class TeacherDemoStores {
public:
    // The store registered for this repository object, if any.
    static std::shared_ptr<Store> of(const TeacherRepository *repository)
    {
        const auto it = stores().find(repository);
        return it == stores().end() ? nullptr : it->second.lock();
    }

    // Registers `store` for as long as `repository` lives.
    static void remember(TeacherRepository &repository, std::shared_ptr<Store> store)
    {
        repository.keepWhileAlive(std::make_shared<Registration>(&repository, std::move(store)));
    }

private:
    struct Registration {
        const TeacherRepository *owner;
        std::shared_ptr<Store> store;
        Registration(const TeacherRepository *owner, std::shared_ptr<Store> store)
            : owner(owner), store(std::move(store))
        {
            stores()[owner] = this->store;
        }
        ~Registration() { stores().erase(owner); }
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;
    };

    // Left to the process on exit, so a repository destroyed late still finds it.
    static std::map<const TeacherRepository *, std::weak_ptr<Store>> &stores()
    {
        static auto *map = new std::map<const TeacherRepository *, std::weak_ptr<Store>>();
        return *map;
    }
};

} // namespace kelmor::teacher
