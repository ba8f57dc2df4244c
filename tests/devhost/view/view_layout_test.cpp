// The live view's layout as plain functions: widths counted as a terminal
// draws them, the meter's values in columns for 80 and 132 columns, two
// meters in 24 rows, and the bytes that redraw a frame in place.
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <json/value.h>

#include "devhost/profile/profile_reader.h"
#include "devhost/view/cell_layout.h"
#include "devhost/view/display_width.h"
#include "devhost/view/frame_fit.h"
#include "devhost/view/header_fields.h"
#include "devhost/view/screen_text.h"
#include "devhost/view/value_cells.h"
#include "devhost/view/wrapped_lines.h"

namespace devhost {
namespace {

TEST(DisplayWidth, CountsAsATerminalDraws) {
    const struct {
        const char* text;
        int width;
    } cases[] = {
        {"CT 1", 4},
        {"A相电压", 7},  // Han: two columns each
        {"三相平均相电压", 14},
        {"ＡＢ", 4},       // fullwidth Latin
        {"ｶﾅ", 2},         // halfwidth katakana
        {"전압", 4},       // Hangul
        {"e\xCC\x81", 1},  // a combining accent adds none
        {"°C", 2},
        {"\xE7\x94", 2},  // a cut sequence: a column a byte
    };
    for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
    // The letter and the first Han character take 3 columns and the next would make 5, so a width
    // of 4 leaves one column unused. With a width of 5 that character fits exactly.
    EXPECT_EQ(clip_to_width("A相电压", 4), "A相") << "never half of a wide character";
    EXPECT_EQ(clip_to_width("A相电压", 5), "A相电");
}

// The C library's count under a UTF-8 locale, which a service may not
// have: the view's own table agrees with it where the meters' names are.
TEST(DisplayWidth, AgreesWithTheCLibraryInAUtf8Locale) {
    // Copied into a string because the pointer setlocale returns may be overwritten by the next
    // call, and the name is needed to restore the locale at the end.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const std::pair<char32_t, char32_t> blocks[] = {
        {0x20, 0x7E},     {0xA0, 0x2FF},    {0x300, 0x36F},   {0x391, 0x3C9},
        {0x410, 0x44F},   {0x1100, 0x115F}, {0x3001, 0x303E}, {0x3041, 0x30FF},
        {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0xFF01, 0xFF60}, {0xFF61, 0xFF9F},
    };
    int differ = 0;
    for (const auto& [first, last] : blocks) {
        for (char32_t c = first; c <= last; ++c) {
            const int libc = ::wcwidth(static_cast<wchar_t>(c));
            // A negative width means the C library has no printable character there, so nothing is
            // compared. The counter goes up only on a real difference and stops the reports after
            // four, lest one wrong range print thousands of lines.
            if (libc >= 0 && libc != code_point_width(c) && ++differ < 5) {
                ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c) << ": " << libc;
            }
        }
    }
    // The locale belongs to the whole process, so later tests would otherwise run under this one.
    std::setlocale(LC_CTYPE, before.c_str());
}

// Each control becomes one question mark, whether it took one byte or two, and the tab does too.
// What followed it, such as "[2J", stays as plain text and does nothing without its lead. The
// literals are split because a hex escape takes in every hex digit after it: "\x9B" followed
// directly by "1" would be read as one longer number.
TEST(DisplayWidth, NothingADeviceSaysCanCommandTheTerminal) {
    // ESC, a C1 CSI in UTF-8, and the same CSI as an 8-bit byte.
    EXPECT_EQ(printable("a\033[2Jb\xC2\x9B"
                        "1m\x9B"
                        "2J\tc相"),
              "a?[2Jb?1m?2J?c相");
}

// The meter's snapshot as its plug-in gives it, with its own profile.
class MeterView : public ::testing::Test {
protected:
    // Reads the plug-in's real profile, so a change to its groups or units shows up in these
    // tests. The snapshot holds 36 members: 6 values for each of 3 phases, 3 line voltages, the
    // zero-sequence current, 2 averages, the frequency, 4 totals and 4 energies make 33 readings,
    // and PT, CT and the time are the rest. The counts checked below follow from these.
    void SetUp() override {
        const std::string path = std::string(YD_SOURCE_DIR) + "/plugin/yd2010.profile.json";
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        profile = parse_device_profile(text.str(), path, "yd2010");
        const char* const phases[] = {"A", "B", "C"};
        for (const char* p : phases) {
            const std::string ph = p;
            snapshot[ph + "相电压"] = 229.41;
            snapshot[ph + "相电流"] = 4.958;
            snapshot[ph + "相有功功率"] = 1.0835;
            snapshot[ph + "相功率因数"] = 0.9496;
            snapshot[ph + "相无功功率"] = 0.3612;
            snapshot[ph + "相视在功率"] = 1.1364;
        }
        for (const char* n : {"AB线电压", "BC线电压", "CA线电压"}) snapshot[n] = 396.84;
        snapshot["零序电流"] = 0.376;
        snapshot["三相平均相电压"] = 229.8;
        snapshot["三相平均相电流"] = 4.968;
        snapshot["频率"] = 49.99382465;
        for (const char* n : {"总有功功率", "总无功功率", "总视在功率"}) snapshot[n] = 3.248;
        snapshot["总功率因数"] = 0.9476;
        for (const char* n : {"正向有功电能", "反向有功电能", "正向无功电能", "反向无功电能"}) {
            snapshot[n] = 12345.67;
        }
        snapshot["PT"] = 10;
        snapshot["CT"] = 40;
        snapshot["更新时间"] = "2026-12-19 17:27:16";
    }
    // The readings as they are drawn, in the order shown_values() gives them. Tests use it both to
    // build a block and to work out what a frame should hold.
    std::vector<std::string> cells() const {
        std::vector<std::string> c;
        for (const ValueCell& v : shown_values(&profile, snapshot).readings)
            c.push_back(cell_text(v));
        return c;
    }
    // One meter as fit_frame() takes it: a header, the readings and one detail line. The number
    // beside the line is its rank, and a higher rank is given up earlier.
    DeviceBlock block(const std::string& header) const {
        return {header, cells(), {{"  transformers  CT 40  PT 10  updated 2026-12-19", 2}}};
    }

    DeviceProfile profile;
    Json::Value snapshot;
};

TEST_F(MeterView, ReadingsWithUnitsInTheProfilesGroupOrderSettingsApart) {
    const ShownValues v = shown_values(&profile, snapshot);
    ASSERT_EQ(v.readings.size(), 33u) << "every measurement; the time member left out";
    std::vector<std::string> settings;
    for (const ValueCell& c : v.settings) settings.push_back(cell_text(c));
    EXPECT_EQ(settings, (std::vector<std::string>{"CT 40", "PT 10"}));
    EXPECT_EQ(v.settings_title, "transformers");
    // A group's values before the next group's: phase A, B, C, the lines,
    // the averages, the totals, the energy.
    const auto at = [&](const std::string& name) {
        // Gives the reading's index, or the number of readings when the name is not among them.
        for (std::size_t i = 0; i < v.readings.size(); ++i) {
            if (v.readings[i].name == name) return i;
        }
        return v.readings.size();
    };
    // One or two names from each group, each to come before the next. The power factor of phase B
    // after the apparent power of phase A shows that a phase is finished before the next begins,
    // instead of one quantity running through all phases.
    const char* const order[] = {"A相视在功率", "B相功率因数",    "C相电压",    "AB线电压",
                                 "CA线电压",    "三相平均相电压", "总视在功率", "正向有功电能"};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        EXPECT_LT(at(order[i]), at(order[i + 1])) << order[i] << " before " << order[i + 1];
    }
    EXPECT_EQ(cell_text(v.readings[at("A相电压")]), "A相电压 229.41V");
    EXPECT_EQ(cell_text(v.readings[at("A相功率因数")]), "A相功率因数 0.9496") << "no unit";

    // Without a profile: every value under "other", a text as it is.
    const ShownValues bare = shown_values(nullptr, snapshot);
    // All 36 members: with no profile to tell them apart, PT, CT and the time are readings like
    // the rest.
    EXPECT_EQ(bare.readings.size(), 36u);
    EXPECT_TRUE(bare.settings.empty());
}

// Cells fill a row from left to right before the next row starts, and the last row may be short.
TEST_F(MeterView, ColumnsAsManyAsTheWidthTakesAligned) {
    const std::vector<std::string> c = cells();
    const struct {
        int width;
        std::size_t columns;
    } cases[] = {{80, 2}, {132, 4}, {40, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.width);
        const std::vector<std::string> rows = column_rows(c, k.width);
        // Division rounded up: 33 cells make 17 rows in 2 columns, 9 rows in 4 and 33 in one.
        EXPECT_EQ(rows.size(), (c.size() + k.columns - 1) / k.columns);
        for (const std::string& r : rows) EXPECT_LE(display_width(r), k.width) << r;
        // The second column starts at one place in every row.
        if (k.columns > 1) {
            int starts = -1;
            // The last row is left out because it may have no second cell: with 33 cells, both 2
            // and 4 columns leave a single one there.
            for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
                const std::size_t cell = i * k.columns + 1;
                const std::size_t at = rows[i].find(c[cell]);
                ASSERT_NE(at, std::string::npos) << rows[i];
                // The byte position is turned into columns, as a Han character takes three bytes
                // but two columns. Comparing bytes would call aligned rows crooked.
                const int column = display_width(rows[i].substr(0, at));
                if (starts < 0) starts = column;
                EXPECT_EQ(column, starts) << rows[i];
            }
        }
    }
}

// Packed rows give up alignment to save rows. With a limit on rows, the last one ends in a count
// of the cells that found no place, and that count has to fit within the width as well.
TEST_F(MeterView, PackedRowsCountWhatTheyLeaveOut) {
    const std::vector<std::string> c = cells();
    const std::vector<std::string> all = packed_rows(c, 80);
    EXPECT_LT(all.size(), column_rows(c, 80).size());
    const std::vector<std::string> cut = packed_rows(c, 80, 3);
    ASSERT_EQ(cut.size(), 3u);
    std::size_t shown = 0;
    for (const std::string& r : cut) {
        EXPECT_LE(display_width(r), 80) << r;
        // The cells shown are counted from the rows themselves, so the number after the plus sign
        // is checked against what can really be read.
        for (const std::string& cell : c) shown += r.find(cell) != std::string::npos ? 1 : 0;
    }
    const std::string more =
        std::string("+").append(std::to_string(c.size() - shown)).append(" more");
    EXPECT_EQ(cut.back().substr(cut.back().size() - more.size()), more) << cut.back();
}

// Aligned values at 80 columns take 17 rows a meter. With a header and a detail line each and the
// title, that is 1 + 2 * 19 = 39 lines, too many for 24, so the values are packed. At 132 columns
// they take 9 rows, 1 + 2 * 11 = 23 lines, and stay aligned.
TEST_F(MeterView, TwoMetersFitTwentyFourRowsWithEveryReading) {
    const struct {
        int width;
        bool aligned;
    } cases[] = {{80, false}, {132, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.width);
        const std::vector<std::string> frame =
            fit_frame("devhost now", {block("meter 1"), block("meter 2")}, k.width, 24);
        ASSERT_LE(frame.size(), 24u);
        EXPECT_EQ(frame.front(), "devhost now");
        std::size_t shown = 0;
        for (const std::string& line : frame) {
            EXPECT_LE(display_width(line), k.width) << line;
            EXPECT_EQ(line.find(" more"), std::string::npos) << line;
            shown += line.find("A相电压 229.41V") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(shown, 2u);
        const auto second = std::find(frame.begin(), frame.end(), "meter 2");
        ASSERT_NE(second, frame.end());
        // The line after a meter's header is its first row of values, and comparing it with the
        // first aligned row tells which layout was chosen.
        EXPECT_EQ(*(second + 1) == column_rows(cells(), k.width).front(), k.aligned)
            << "aligned columns where they fit, packed where only that does";
    }
}

TEST_F(MeterView, AScreenTooSmallCutsValuesThenDevicesNeverRows) {
    // Three meters in 24 rows: each keeps its header and a share of rows,
    // an alarm line before the lower-ranked details.
    DeviceBlock alarmed = block("meter 3");
    // The alarm is added behind the transformers line but has the lower rank, so it must be kept
    // for its rank and not for its place in the list.
    alarmed.lines.push_back({"  alarm 0418001: high", 1});
    std::vector<std::string> frame =
        fit_frame("devhost now", {block("meter 1"), block("meter 2"), alarmed}, 80, 24);
    ASSERT_EQ(frame.size(), 24u);
    EXPECT_NE(std::find(frame.begin(), frame.end(), "  alarm 0418001: high"), frame.end());
    // The row above the last is where the third meter's values stop, with the count of those cut.
    EXPECT_NE(frame[frame.size() - 2].find(" more"), std::string::npos) << frame[frame.size() - 2];

    // More meters than rows: the last row says how many are not shown.
    frame = fit_frame("devhost now", std::vector<DeviceBlock>(30, block("m")), 80, 24);
    ASSERT_EQ(frame.size(), 24u);
    // The title and this line take 2 of the 24 rows, which leaves 22 for meters with nothing but
    // their header, and 30 - 22 = 8.
    EXPECT_EQ(frame.back(), "+8 devices not shown: a taller terminal shows them");
}

// A hint is broken at its spaces, never within a word, and each line is
// as full as the width allows, counted in columns, not bytes.
TEST(WrappedLines, BreakAtSpacesWithinTheWidth) {
    // "hint: check the" is exactly 15 columns and fits in 15. At 10, "hint: check" would be 11,
    // and the indent counts too, so "check" and "the" part as well. Spaces at the start are kept,
    // while a run of them between words becomes one. A word wider than the line stands alone and
    // runs over. The Han line is 9 columns but 13 bytes, so counting bytes would break it too
    // early.
    const struct {
        const char* text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"hint: check the rate", 80, {"hint: check the rate"}},
        {"hint: check the rate", 15, {"hint: check the", "  rate"}},
        {"hint: check the rate", 10, {"hint:", "  check", "  the rate"}},
        {"  hint: check the rate", 10, {"  hint:", "  check", "  the rate"}},
        {"a  double space", 80, {"a double space"}},
        {"see /dev/serial/by-id/usb-FTDI_A1-if00-port0 now",
         20,
         {"see", "  /dev/serial/by-id/usb-FTDI_A1-if00-port0", "  now"}},
        {"电压 电流 频率", 10, {"电压 电流", "  频率"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrapped_lines(c.text, c.width, "  "), c.lines) << c.text << " in " << c.width;
    }
}

// The field with the highest number is dropped first, and of two equal ones the later. All six
// take 81 columns, so at 80 "errors 4" goes, although "cycles 123" has the same rank. At 60 that
// goes too, leaving 59. Fields of rank 0 are never dropped: at 20 the two of them, 30 columns
// wide, are cut off at the width.
TEST(HeaderFields, TheLeastImportantGoFirst) {
    const std::vector<HeaderField> fields = {{"meter 12", 0},          {"failing (3 in a row)", 0},
                                             {"last good 9 s ago", 1}, {"cycles 123", 2},
                                             {"errors 4", 2},          {"alarms 2", 1}};
    const struct {
        int width;
        const char* line;
    } cases[] = {
        {81, "meter 12  failing (3 in a row)  last good 9 s ago  cycles 123  errors 4  alarms 2"},
        {80, "meter 12  failing (3 in a row)  last good 9 s ago  cycles 123  alarms 2"},
        {60, "meter 12  failing (3 in a row)  last good 9 s ago  alarms 2"},
        {40, "meter 12  failing (3 in a row)"},
        {20, "meter 12  failing (3"},
    };
    for (const auto& c : cases) EXPECT_EQ(fitted_fields(fields, c.width), c.line) << c.width;
}

// Every row is reached by its own cursor position and not by a line break, as a line break on the
// bottom row would scroll the screen. Rows left under a short frame are cleared in one step, and a
// frame of full height has none to clear.
TEST(ScreenText, AFrameIsRedrawnInPlaceAndNeverScrolls) {
    const ScreenSize screen{3, 10};
    const std::string later = redraw_text({"title", "0123456789"}, screen, false, false);
    EXPECT_EQ(later, "\033[1;1Htitle\033[K\033[2;1H0123456789\033[3;1H\033[J")
        << "a full line is not cleared: ESC[K at the last column would clear its last character";
    // The third argument marks the first frame, which wipes whatever was on the screen before it.
    EXPECT_EQ(redraw_text({"a"}, screen, true, false).rfind("\033[H\033[2J", 0), 0u);
    const std::string full = redraw_text({"a", "b", "c"}, screen, false, false);
    EXPECT_EQ(full.find('\n'), std::string::npos) << "a frame of the screen's height";
    EXPECT_EQ(full.find("\033[J"), std::string::npos);
    // The fourth argument marks the last frame: the same bytes as any other of its height, with
    // one line break after them.
    EXPECT_EQ(redraw_text({"a", "b", "c"}, screen, false, true).substr(full.size()), "\r\n")
        << "the last frame leaves the cursor below it";

    // Output that is no terminal is treated as a file whatever TERM says. On a terminal, an empty
    // or unset TERM is handled like a dumb one, as nothing tells which sequences it understands.
    const struct {
        bool terminal;
        const char* term;
        ScreenKind kind;
    } kinds[] = {{true, "xterm-256color", ScreenKind::Full},
                 {true, "dumb", ScreenKind::Plain},
                 {true, "", ScreenKind::Plain},
                 {true, nullptr, ScreenKind::Plain},
                 {false, "xterm", ScreenKind::File}};
    for (const auto& k : kinds) EXPECT_EQ(screen_kind(k.terminal, k.term), k.kind);
}

}  // namespace
}  // namespace devhost
