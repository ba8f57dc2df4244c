// The record is a byte format shared with the host and its history store.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "meter/poll_cycle.h"
#include "meter/yd2010_data.h"

namespace {

TEST(RecordLayout, FieldsSitAtTheirOffsets) {
    // The parts add up to 4 + 82 + 12 + 7 = 105. The size is odd, so the struct must be packed:
    // with normal alignment its 16-bit fields would force padding at the end, and every stored
    // record would change length.
    EXPECT_EQ(sizeof(YD2010_Data_t), 105u);
    const struct {
        const char* field;
        std::size_t offset, expected;
    } cases[] = {
        {"data_id", offsetof(YD2010_Data_t, data_id), 0},
        {"measure_regs", offsetof(YD2010_Data_t, measure_regs), 4},
        {"ratio_regs", offsetof(YD2010_Data_t, ratio_regs), 86},
        {"year", offsetof(YD2010_Data_t, year), 98},
        {"month", offsetof(YD2010_Data_t, month), 100},
        {"day", offsetof(YD2010_Data_t, day), 101},
        {"hour", offsetof(YD2010_Data_t, hour), 102},
        {"minute", offsetof(YD2010_Data_t, minute), 103},
        {"second", offsetof(YD2010_Data_t, second), 104},
    };
    for (const auto& c : cases) EXPECT_EQ(c.offset, c.expected) << c.field;
}

TEST(RecordLayout, RegistersAreStoredAsLittleEndianWordsAtTheirAddresses) {
    YD2010_Data_t r{};
    std::uint16_t measure[41];
    std::uint16_t ratio[6];
    // The low byte is always 0xF4 and the high byte is the register's number, so both the position
    // and the byte order can be read off the record. The largest value, 0x28F4, still fits 16
    // bits.
    for (int k = 0; k < 41; ++k) measure[k] = static_cast<std::uint16_t>(0x0100 * k + 0xF4);
    for (int j = 0; j < 6; ++j) ratio[j] = static_cast<std::uint16_t>(0x2000 + j);
    yd2010::store_measure_block(r, measure);
    yd2010::store_ratio_block(r, ratio);
    r.data_id = 1234;

    const auto* b = reinterpret_cast<const unsigned char*>(&r);
    // 1234 is 0x04D2, stored with its lowest byte first.
    EXPECT_EQ(b[0], 0xD2);
    EXPECT_EQ(b[1], 0x04);
    EXPECT_EQ(b[2], 0x00);
    EXPECT_EQ(b[3], 0x00);
    for (int k : {0, 1, 20, 40}) {  // register k at 4 + 2k
        EXPECT_EQ(b[4 + 2 * k], 0xF4) << "register " << k;
        EXPECT_EQ(b[5 + 2 * k], k) << "register " << k;
    }
    EXPECT_EQ(b[86], 0x00);  // register 782
    EXPECT_EQ(b[87], 0x20);
    // Register 784 is the third ratio word, at 86 + 2 x 2 = 90. It holds 0x2002, so its low byte
    // is 2.
    EXPECT_EQ(b[90], 0x02);  // register 784
    EXPECT_EQ(b[97], 0x20);  // register 787, high byte
    EXPECT_EQ(b[98], 0x00) << "the copies stop before the time field";
}

TEST(RecordLayout, TheTimeRecordOfACompletionIsSevenBytes) {
    const boost::posix_time::ptime t(boost::gregorian::date(2024, 3, 5),
                                     boost::posix_time::time_duration(7, 8, 9));
    const ttime stamp = get_ttime(t);
    unsigned char bytes[7];
    std::memcpy(bytes, &stamp, 7);
    // The year takes two bytes, 2024 being 0x07E8 and stored as E8 07; month, day, hour, minute
    // and second follow with one byte each.
    const unsigned char expected[7] = {0xE8, 0x07, 0x03, 0x05, 0x07, 0x08, 0x09};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 7));

    // A default ptime is not_a_date_time and has no calendar fields to read, so the conversion has
    // to give zeros for it.
    const ttime none = get_ttime(boost::posix_time::ptime());
    EXPECT_EQ(none.year, 0);
    EXPECT_EQ(none.second, 0);
}

}  // namespace
