// The hand-off of the talker table on its own: what is freed when, and readers on other threads
// while the writer replaces, retires and reclaims as fast as it can (run under ThreadSanitizer).
#include "radio/realtime_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Counts the objects alive, so a test sees exactly what was freed.
struct Counted {
    explicit Counted(std::atomic<int>& live, int value = 0) : live(live), value(value) { live.fetch_add(1); }
    ~Counted() {
        value = -1;  // a reader that sees this read freed memory
        live.fetch_sub(1);
    }
    std::atomic<int>& live;
    int value;
};

// A table of pointers to retiree-like objects, as the talker table points to talkers.
struct Table {
    std::vector<Counted*> items;
    std::unique_ptr<Counted> self;
};

using Handoff = RealtimeTable<Table, Counted>;

std::unique_ptr<Table> tableOf(std::atomic<int>& live, std::vector<Counted*> items) {
    auto t = std::make_unique<Table>();
    t->items = std::move(items);
    t->self = std::make_unique<Counted>(live);
    return t;
}

}  // namespace

TEST(RealtimeTable, NothingIsFreedWhileAReaderIsInside) {
    std::atomic<int> live{0};
    Handoff handoff;
    EXPECT_FALSE(handoff.realtimeAcquire()) << "nothing published yet";
    EXPECT_TRUE(handoff.nonRealtimeReclaim());

    auto item = std::make_unique<Counted>(live, 7);
    handoff.nonRealtimeReplace(tableOf(live, {item.get()}));
    EXPECT_EQ(handoff.nonRealtimeRetiredCount(), 0u) << "the first table replaces nothing";
    {
        const auto reading = handoff.realtimeAcquire();
        ASSERT_TRUE(reading);
        // The writer unpublishes the item and retires it and the old table meanwhile.
        handoff.nonRealtimeReplace(tableOf(live, {}));
        handoff.nonRealtimeRetire(std::move(item));
        EXPECT_EQ(handoff.nonRealtimeRetiredCount(), 2u);
        EXPECT_FALSE(handoff.nonRealtimeReclaim());
        EXPECT_EQ(live.load(), 3) << "the item and both tables' markers";
        EXPECT_EQ(reading->items.size(), 1u);
        EXPECT_EQ(reading->items[0]->value, 7);
        // A reader coming now sees the new table.
        EXPECT_TRUE(handoff.realtimeAcquire()->items.empty());
    }
    EXPECT_TRUE(handoff.nonRealtimeReclaim());
    EXPECT_EQ(handoff.nonRealtimeRetiredCount(), 0u);
    EXPECT_FALSE(handoff.nonRealtimeHasRetired());
    EXPECT_EQ(live.load(), 1) << "only the published table's marker";
    EXPECT_EQ(handoff.nonRealtimeTable()->items.size(), 0u);

    handoff.nonRealtimeReplace(nullptr);
    EXPECT_FALSE(handoff.realtimeAcquire()) << "unpublished";
    EXPECT_TRUE(handoff.nonRealtimeReclaim());
    EXPECT_EQ(live.load(), 0);
}

TEST(RealtimeTable, DestructionWaitsForTheLastReaderAndFreesEverything) {
    std::atomic<int> live{0};
    auto handoff = std::make_unique<Handoff>();
    auto item = std::make_unique<Counted>(live, 3);
    handoff->nonRealtimeReplace(tableOf(live, {item.get()}));
    handoff->nonRealtimeReplace(tableOf(live, {item.get()}));
    handoff->nonRealtimeRetire(std::make_unique<Counted>(live));

    std::atomic<bool> inside{false}, release{false}, destroyed{false};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        const auto reading = handoff->realtimeAcquire();
        inside.store(true);
        while (!release.load()) std::this_thread::yield();
        seen.store(reading->items[0]->value);  // still valid: the destructor waits
    });
    while (!inside.load()) std::this_thread::yield();
    std::thread writer([&] {
        handoff.reset();
        destroyed.store(true);
    });
    for (int i = 0; i < 1000 && !destroyed.load(); ++i) std::this_thread::yield();
    EXPECT_FALSE(destroyed.load()) << "destroyed with a reader inside";
    release.store(true);
    reader.join();
    writer.join();
    EXPECT_EQ(seen.load(), 3);
    EXPECT_EQ(live.load(), 1) << "only the item its owner still holds";
}

// Two readers look up and read every item of the table they hold while the writer publishes a new
// table for every change, retires what it removed and reclaims. A reader reading anything freed is
// a race ThreadSanitizer reports (and a value of -1 here).
TEST(RealtimeTableThreads, ReadersNeverSeeFreedMemory) {
    std::atomic<int> live{0};
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, bad{0};
    {
        Handoff handoff;
        std::vector<std::unique_ptr<Counted>> owned;  // the writer's own view of the items
        auto publish = [&] {
            std::vector<Counted*> items;
            for (const auto& c : owned) items.push_back(c.get());
            handoff.nonRealtimeReplace(tableOf(live, std::move(items)));
        };
        auto reader = [&] {
            while (!stop.load()) {
                const auto reading = handoff.realtimeAcquire();
                if (!reading) continue;
                for (const Counted* c : reading->items)
                    if (c->value < 0) bad.fetch_add(1);
                if (reading->self->value < 0) bad.fetch_add(1);
                reads.fetch_add(1);
            }
        };
        publish();
        std::thread r1(reader), r2(reader);
        for (int round = 0; round < 20000; ++round) {
            if (owned.size() < 8 || round % 3 == 0) {
                owned.push_back(std::make_unique<Counted>(live, round));
                publish();
            } else {
                auto gone = std::move(owned[static_cast<size_t>(round) % owned.size()]);
                owned.erase(owned.begin() + static_cast<long>(static_cast<size_t>(round) % owned.size()));
                publish();
                handoff.nonRealtimeRetire(std::move(gone));
            }
            handoff.nonRealtimeReclaim();
            if (round % 1000 == 0)
                while (reads.load() < round / 100) std::this_thread::yield();  // let the readers in
        }
        stop.store(true);
        r1.join();
        r2.join();
        EXPECT_TRUE(handoff.nonRealtimeReclaim()) << "no reader left";
        EXPECT_EQ(live.load(), static_cast<int>(owned.size()) + 1) << "the owned items and the table's marker";
    }
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(reads.load(), 0);
}
