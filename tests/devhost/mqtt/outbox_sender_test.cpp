// The sender between the outbox and libmosquitto, against a stand-in for
// libmosquitto that records what it was handed: the window, removal only on
// acknowledgement, and what a lost connection does to each QoS.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "devhost/mqtt/outbox_sender.h"
#include "tests/support/temp_work_dir.h"

namespace {

using devhost::OutboxSender;
using Handed = OutboxSender::Handed;

// Runs an OutboxSender over a real outbox file in a temporary directory. add() stores a message,
// pump() offers waiting ones to the lambda, and ack() plays the acknowledgement that takes a
// message out of the file. The tests compare two lists: handed, which grows with each accepted
// handover, and waiting(), which is what the outbox still stores. Times are passed in where
// patience matters, so no test waits for it.
class OutboxSenderTest : public ::testing::Test {
protected:
    OutboxSenderTest()
        : box((work.path() / "outbox.sqlite").string(), 1000),
          sender(
              box,
              [this](const devhost::OutboxMessage& m, int& mid) {
                  // Any other answer leaves no id and no entry in handed, so handed lists accepted
                  // messages only.
                  if (answer != Handed::Sending) return answer;
                  mid = ++last_mid;
                  handed.push_back(m.payload);
                  // A message handed over twice gets a new id, and this keeps the latest, so ack()
                  // then answers the second handover.
                  mid_of[m.payload] = mid;
                  return Handed::Sending;
              },
              3, std::chrono::seconds(30)) {}

    void add(const std::string& payload, int qos = 1, const std::string& key = "") {
        devhost::OutboxMessage m;
        m.topic = "p/1/report";
        m.payload = payload;
        m.qos = qos;
        m.collapse_key = key;
        box.push(m);
    }
    // at() throws for a payload that was never handed over, so a mistaken test fails instead of
    // acknowledging some other id.
    void ack(const std::string& payload) { sender.acknowledged(mid_of.at(payload)); }
    std::vector<std::string> waiting() {
        std::vector<std::string> out;
        for (const auto& r : box.after(0, 100)) out.push_back(r.message.payload);
        return out;
    }
    using V = std::vector<std::string>;

    // Members are built in this order: the box needs the directory's path, and the sender needs
    // the box.
    TempWorkDir work;
    devhost::Outbox box;
    Handed answer = Handed::Sending;
    int last_mid = 0;
    V handed;
    std::map<std::string, int> mid_of;
    OutboxSender sender;
};

TEST_F(OutboxSenderTest, HandsOverInOrderAWindowAtATimeAndRemovesOnlyWhatIsAcknowledged) {
    for (const char* p : {"1", "2", "3", "4", "5"}) add(p);
    sender.pump();
    EXPECT_TRUE(handed.empty()) << "nothing before the first connection";
    sender.connected();
    sender.pump();
    EXPECT_EQ(handed, (V{"1", "2", "3"}));
    EXPECT_EQ(sender.in_flight(), 3u);
    EXPECT_EQ(waiting(), (V{"1", "2", "3", "4", "5"})) << "handed over is not delivered";
    // An acknowledgement out of order frees one place of the three, so 4 goes out while 1 and 3
    // are still under way.
    ack("2");
    sender.pump();
    EXPECT_EQ(handed, (V{"1", "2", "3", "4"}));
    EXPECT_EQ(waiting(), (V{"1", "3", "4", "5"}));
    ack("1");
    ack("3");
    ack("4");
    // An id the sender did not hand over must be ignored and free no place.
    sender.acknowledged(999);  // a status message's acknowledgement
    sender.pump();
    ack("5");
    EXPECT_EQ(handed, (V{"1", "2", "3", "4", "5"}));
    EXPECT_TRUE(waiting().empty());
    EXPECT_EQ(sender.in_flight(), 0u);
}

TEST_F(OutboxSenderTest, AfterAReconnectLibmosquittosOwnResendsGoFirst) {
    for (const char* p : {"1", "2", "3", "4"}) add(p);
    sender.connected();
    sender.pump();
    sender.disconnected();
    add("5");
    sender.pump();
    EXPECT_EQ(handed, (V{"1", "2", "3"})) << "nothing while the connection is down";
    const auto now = std::chrono::steady_clock::now();
    sender.connected(now);
    sender.pump(now);
    EXPECT_EQ(handed, (V{"1", "2", "3"}))
        << "libmosquitto sends 1 to 3 again itself; 4 must not overtake them";
    ack("1");
    ack("2");
    // Two of the three places are free again, but 3 is still to be acknowledged, and until then
    // nothing new may go.
    sender.pump(now);
    EXPECT_EQ(handed, (V{"1", "2", "3"}));
    ack("3");
    sender.pump(now);
    EXPECT_EQ(handed, (V{"1", "2", "3", "4", "5"}));
}

TEST_F(OutboxSenderTest, ResendsThatNeverComeAreTakenBackAfterItsPatience) {
    for (const char* p : {"1", "2"}) add(p);
    sender.connected();
    sender.pump();
    sender.disconnected();
    const auto now = std::chrono::steady_clock::now();
    sender.connected(now);
    // The patience of 30 seconds counts from the reconnect: at 29 the sender still waits, at 31 it
    // gives up on both and reads them from the outbox again.
    sender.pump(now + std::chrono::seconds(29));
    EXPECT_EQ(handed, (V{"1", "2"}));
    sender.pump(now + std::chrono::seconds(31));
    EXPECT_EQ(handed, (V{"1", "2", "1", "2"})) << "sent again from the outbox, in order";
}

TEST_F(OutboxSenderTest, QosZeroMessagesQueuedWhenTheConnectionWentAreSentAgain) {
    add("a", 0);
    add("b", 1);
    add("c", 0);
    sender.connected();
    sender.pump();
    ack("a");  // written to the socket before the connection went
    // a is already out of the file. The sender lets go of c, which was under way at QoS 0, but
    // goes on waiting for b at QoS 1.
    sender.disconnected();
    sender.connected();
    sender.pump();
    EXPECT_EQ(handed, (V{"a", "b", "c"})) << "b is libmosquitto's to send again first";
    ack("b");
    sender.pump();
    EXPECT_EQ(handed, (V{"a", "b", "c", "c"})) << "c was lost with the socket: sent again";
    EXPECT_EQ(waiting(), (V{"c"}));
}

TEST_F(OutboxSenderTest, NoConnectionLeavesTheMessageAndARefusedOneIsTakenOut) {
    add("1");
    add("2");
    add("3");
    sender.connected();
    // The messages stay in the outbox after this answer, which the next pump shows by finding all
    // three.
    answer = Handed::NotNow;
    EXPECT_EQ(sender.pump(), 0u);
    EXPECT_TRUE(handed.empty());
    answer = Handed::Refused;
    // The count that pump returns includes refused messages, which leave the file though none was
    // sent. Keeping them would block the ones behind them.
    EXPECT_EQ(sender.pump(), 3u);
    EXPECT_TRUE(waiting().empty());
}

TEST_F(OutboxSenderTest, AReplacedMessageInFlightIsNotSentAgainAndItsLateAckIsHarmless) {
    add("s1", 1, "snapshot/1");
    sender.connected();
    sender.pump();
    // This push takes s1's row out of the outbox while s1 is still under way.
    add("s2", 1, "snapshot/1");
    sender.pump();
    EXPECT_EQ(handed, (V{"s1", "s2"}));
    // The row this acknowledgement belongs to is gone; it must not take out s2, which has the same
    // key but a row of its own.
    ack("s1");
    EXPECT_EQ(waiting(), (V{"s2"}));
    ack("s2");
    EXPECT_TRUE(waiting().empty());
}

}  // namespace
