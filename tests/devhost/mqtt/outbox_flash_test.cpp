// The outbox on a controller's small flash, a 1 MiB tmpfs: delivery never
// stops for want of room, a long outage keeps the newest messages that fit
// and counts the rest, and a flash that another file filled is told and
// recovered from while the outbox stays open.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "devhost/mqtt/outbox.h"
#include "devhost/mqtt/outbox_sender.h"
#include "tests/support/small_file_system.h"

namespace {

using devhost::Outbox;
using devhost::OutboxMessage;
using devhost::OutboxSender;

std::int64_t file_size(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 ? static_cast<std::int64_t>(s.st_size) : 0;
}

// A report numbered `n`, about as long as a YD2010's.
OutboxMessage report(int n) {
    OutboxMessage m;
    m.topic = "site/12/report";
    m.payload = R"({"signal_id": "012645671901", "value": )" + std::to_string(n) + "}" +
                std::string(150, ' ');
    return m;
}

int number_of(const OutboxMessage& m) {
    return std::stoi(m.payload.substr(m.payload.find("\"value\": ") + 9));
}

std::vector<int> numbers_waiting(Outbox& box) {
    std::vector<int> out;
    for (const auto& row : box.after(0, 100000)) out.push_back(number_of(row.message));
    return out;
}

// Every waiting message taken out, as the broker's acknowledgements do.
void deliver_all(Outbox& box) {
    for (auto rows = box.after(0, 16); !rows.empty(); rows = box.after(0, 16)) {
        for (const auto& row : rows) box.remove(row.seq);
    }
}

class OutboxFlash : public ::testing::Test {
protected:
    void SetUp() override {
        if (!flash.mounted()) GTEST_SKIP() << flash.why_not();
    }

    // Another file takes what the flash has left.
    void fill_the_rest() {
        std::FILE* f = std::fopen(hog.c_str(), "w");
        ASSERT_NE(f, nullptr);
        const std::string block(4096, 'h');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
               std::fflush(f) == 0) {
        }
        std::fclose(f);
    }

    SmallFileSystem flash{"1m"};
    const std::string path = flash.path("outbox.sqlite");
    const std::string hog = flash.path("other-file");
};

TEST_F(OutboxFlash, WithTheBrokerUpEveryMessageGoesThroughAndTheLogStaysSmall) {
    Outbox box(path, 10000);
    std::int64_t largest_log = 0;
    for (int n = 0; n < 2000; ++n) {
        OutboxMessage snapshot;
        snapshot.topic = "site/12/snapshot";
        snapshot.payload = std::string(1200, 's') + std::to_string(n);
        snapshot.collapse_key = "snapshot/12";
        snapshot.retain = true;
        try {
            box.push(snapshot);
            deliver_all(box);
        } catch (const devhost::OutboxError& e) {
            FAIL() << "snapshot " << n << ": " << e.what();
        }
        largest_log = std::max(largest_log, file_size(path + "-wal"));
    }
    EXPECT_LE(largest_log, 192 * 1024);
    EXPECT_LE(file_size(path), 64 * 1024);
    EXPECT_EQ(box.dropped_total(), 0u);
    EXPECT_FALSE(box.full());
}

TEST_F(OutboxFlash, AnOutageKeepsTheNewestThatFitAndDeliveryGivesTheRoomBack) {
    constexpr int kPushed = 8000;
    std::size_t kept_count = 0;
    {
        Outbox box(path, 10000);
        for (int n = 0; n < kPushed; ++n) {
            try {
                box.push(report(n));
            } catch (const devhost::OutboxError& e) {
                FAIL() << "report " << n << ": " << e.what();
            }
        }
        EXPECT_TRUE(box.full());
        const std::vector<int> kept = numbers_waiting(box);
        ASSERT_EQ(kept.size(), box.size());
        kept_count = kept.size();
        // Most of the flash holds messages, and none went uncounted.
        EXPECT_GE(kept.size(), 2500u);
        EXPECT_EQ(box.size() + box.dropped_total(), static_cast<std::size_t>(kPushed));
        EXPECT_EQ(box.drops().for_room, box.dropped_total());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            ASSERT_EQ(kept[i], kPushed - static_cast<int>(kept.size() - i))
                << "the newest, in order";
        }

        deliver_all(box);
        EXPECT_LE(file_size(path), 64 * 1024) << "the delivered messages' pages given back";
        box.push(report(kPushed));
        EXPECT_FALSE(box.full());
    }
    Outbox again(path, 10000);
    EXPECT_EQ(numbers_waiting(again), std::vector<int>{kPushed});
    EXPECT_EQ(again.size(), 1u);
    EXPECT_EQ(again.dropped_total(), kPushed - kept_count) << "the count lasts";
}

TEST_F(OutboxFlash, AFlashThatAnotherFileFilledIsToldAndRecoveredFromWhileOpen) {
    auto box = std::make_unique<Outbox>(path, 10000);
    for (int n = 0; n < 1000; ++n) box->push(report(n));
    fill_the_rest();
    // The outbox no longer grows: the newest take the oldest's place.
    for (int n = 1000; n < 1500; ++n) {
        try {
            box->push(report(n));
        } catch (const devhost::OutboxError& e) {
            FAIL() << "report " << n << ": " << e.what();
        }
    }
    EXPECT_TRUE(box->full());
    EXPECT_EQ(numbers_waiting(*box).back(), 1499);
    EXPECT_EQ(box->size() + box->dropped_total(), 1500u);

    // Opened again on a flash that has no page left, not even for the log:
    // the newest is refused, and told so.
    deliver_all(*box);
    box.reset();
    std::remove(hog.c_str());
    fill_the_rest();
    box = std::make_unique<Outbox>(path, 10000);
    try {
        for (int n = 1500; n < 1600; ++n) box->push(report(n));
        ADD_FAILURE() << "a full flash took every message";
    } catch (const devhost::OutboxError& e) {
        EXPECT_NE(std::string(e.what()).find(path + ": the file system is full"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("it is not stored"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(box->full());

    std::remove(hog.c_str());
    box->push(report(2000));
    EXPECT_FALSE(box->full());
    EXPECT_EQ(numbers_waiting(*box).back(), 2000);
}

// The broker acknowledged it, the flash had no room to take it out: the
// window goes on, and the message is neither sent again nor counted as
// waiting, and leaves the file with the next write.
TEST_F(OutboxFlash, AMessageThatCannotBeTakenOutHoldsNoPlaceInTheWindow) {
    auto box = std::make_unique<Outbox>(path, 10000);
    std::vector<int> handed;
    OutboxSender sender(
        *box,
        [&](const OutboxMessage& m, int& mid) {
            handed.push_back(number_of(m));
            mid = static_cast<int>(handed.size());
            return OutboxSender::Handed::Sending;
        },
        1);
    sender.connected();
    for (int n = 1; n <= 3; ++n) box->push(report(n));
    sender.pump();
    ASSERT_EQ(handed, std::vector<int>{1});
    fill_the_rest();
    EXPECT_THROW(sender.acknowledged(1), devhost::OutboxError);
    sender.pump();
    EXPECT_EQ(handed, (std::vector<int>{1, 2}));
    EXPECT_EQ(box->size(), 2u);
    EXPECT_EQ(numbers_waiting(*box), (std::vector<int>{2, 3}));

    std::remove(hog.c_str());
    sender.acknowledged(2);
    box->push(report(4));
    box.reset();
    Outbox again(path, 10000);
    EXPECT_EQ(numbers_waiting(again), (std::vector<int>{3, 4}));
}

}  // namespace
