// The holder of one process-wide service (the event registry, the message
// and profile caches, the per-thread values' table) between its start and
// its stop.
//
// Users take a shared reference (Get) for as long as they work on the
// service, so a stop on another thread, or inside a callback of the user,
// only lets the holder's reference go: the service is destroyed when the
// last reference drops, on the thread that drops it, never under a user.
// The holder's lock guards the pointer only, never a call on the service,
// so it adds nothing to the lock order; destruction runs outside it.
//
// Keep a holder in a static that is never destroyed (see Process), so that
// a service a program leaves running is not torn down at exit after the
// objects it depends on. Any thread may call every operation.
#pragma once

#include <memory>
#include <mutex>
#include <new>
#include <utility>

template <class Service>
class CCServiceHolder {
public:
    enum class StartResult {
        Made,     // this call made the service
        Running,  // a service was there already; nothing was made
        Failed,   // the service could not be made (out of memory, or its
                  // construction recorded an error)
    };

    CCServiceHolder() = default;
    CCServiceHolder(const CCServiceHolder&) = delete;
    CCServiceHolder& operator=(const CCServiceHolder&) = delete;

    // The holder that lives for the whole process, one per Tag. A service
    // type held in two places takes a tag per place.
    template <class Tag = Service>
    static CCServiceHolder& Process() {
        static auto* holder = new CCServiceHolder();
        return *holder;
    }

    // Makes the service with make() (a new Service*, or null) unless one is
    // running. A service whose GetLastError() is not 0 is deleted again.
    template <class Make>
    StartResult Start(Make make) {
        std::lock_guard<std::mutex> guard(lock_);
        if (service_ != nullptr) return StartResult::Running;
        Service* made = make();
        if (made == nullptr) return StartResult::Failed;
        if (made->GetLastError() != 0) {
            delete made;
            return StartResult::Failed;
        }
        try {
            service_.reset(made);  // deletes the service itself when it throws
        } catch (const std::bad_alloc&) {
            return StartResult::Failed;
        }
        return StartResult::Made;
    }

    // Lets the service go; it is destroyed here unless a user still holds it.
    void Stop() {
        std::shared_ptr<Service> last;
        {
            std::lock_guard<std::mutex> guard(lock_);
            last.swap(service_);
        }
    }

    // The running service, or null.
    std::shared_ptr<Service> Get() const {
        std::lock_guard<std::mutex> guard(lock_);
        return service_;
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<Service> service_;
};

// A process-wide object with no start and stop of its own (a layer's lock
// and counts, a table of handles), one per Tag: made on first use rather
// than at an unordered moment of static initialisation, and never destroyed,
// for the reason Process gives.
template <class Object, class Tag = Object>
Object& CCProcessObject() {
    static auto* object = new Object();
    return *object;
}
