#include "foundation/ccservice.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A service that tells when it is destroyed and can fail its construction.
struct Service {
    explicit Service(int* destroyed, int error = 0) : destroyed_(destroyed), error_(error) {}
    ~Service() { ++*destroyed_; }
    int GetLastError() const { return error_; }
    int* destroyed_;
    int error_;
};

using Holder = CCServiceHolder<Service>;

TEST(CCServiceHolder, StartsOnceAndStopsToNull) {
    int destroyed = 0;
    Holder holder;
    EXPECT_EQ(holder.Get(), nullptr);
    EXPECT_EQ(holder.Start([&] { return new Service(&destroyed); }), Holder::StartResult::Made);
    const Service* first = holder.Get().get();
    ASSERT_NE(first, nullptr);
    int made = 0;
    EXPECT_EQ(holder.Start([&] {
        ++made;
        return new Service(&destroyed);
    }),
              Holder::StartResult::Running);
    EXPECT_EQ(made, 0) << "a running service is never made again";
    EXPECT_EQ(holder.Get().get(), first);
    holder.Stop();
    EXPECT_EQ(holder.Get(), nullptr);
    EXPECT_EQ(destroyed, 1);
    holder.Stop();
    EXPECT_EQ(destroyed, 1);
}

TEST(CCServiceHolder, AFailedConstructionLeavesNothing) {
    int destroyed = 0;
    Holder holder;
    EXPECT_EQ(holder.Start([] { return static_cast<Service*>(nullptr); }), Holder::StartResult::Failed);
    EXPECT_EQ(holder.Start([&] { return new Service(&destroyed, 1); }), Holder::StartResult::Failed);
    EXPECT_EQ(destroyed, 1) << "the service that recorded an error is deleted";
    EXPECT_EQ(holder.Get(), nullptr);
}

// The fault this holder exists for: a stop must not destroy the service
// under a user who found it before the stop.
TEST(CCServiceHolder, AUserKeepsTheServiceAliveAcrossAStop) {
    int destroyed = 0;
    Holder holder;
    ASSERT_EQ(holder.Start([&] { return new Service(&destroyed); }), Holder::StartResult::Made);
    std::shared_ptr<Service> user = holder.Get();
    holder.Stop();
    EXPECT_EQ(holder.Get(), nullptr);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(user->GetLastError(), 0);
    // A new start while the old one is still in use makes a new service.
    EXPECT_EQ(holder.Start([&] { return new Service(&destroyed); }), Holder::StartResult::Made);
    EXPECT_NE(holder.Get(), user);
    user.reset();
    EXPECT_EQ(destroyed, 1);
    holder.Stop();
    EXPECT_EQ(destroyed, 2);
}

TEST(CCServiceHolder, EachTagHasItsOwnProcessHolder) {
    struct A;
    struct B;
    EXPECT_NE(&Holder::Process<A>(), &Holder::Process<B>());
    EXPECT_EQ(&Holder::Process<A>(), &Holder::Process<A>());
}

}  // namespace
