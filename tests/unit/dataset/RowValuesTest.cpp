// Compact row values: every value reads back as given, whatever the row's width and where its nulls are;
// changes, copies and moves keep that; nulls cost a bit.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/dataset/DataSetError.h"
#include "platform/dataset/RowValues.h"

using namespace nuv::dataset;

namespace {

// aCount values: null where aNull says so, else a value of a kind that turns with the field.
std::vector<TValue> Values(std::size_t aCount, const std::function<bool(std::size_t)>& aNull) {
    std::vector<TValue> out;
    for (std::size_t i = 0; i < aCount; ++i) {
        if (aNull(i))
            out.emplace_back();
        else if (i % 3 == 0)
            out.emplace_back(QStringLiteral("文本%1").arg(i));
        else if (i % 3 == 1)
            out.emplace_back(static_cast<std::int64_t>(i) * 1000);
        else
            out.emplace_back(i + 0.5);
    }
    return out;
}

void ExpectSame(const TRowValues& aRow, const std::vector<TValue>& aWant, const std::string& aCase) {
    ASSERT_EQ(aRow.size(), aWant.size()) << aCase;
    std::size_t present = 0;
    for (std::size_t i = 0; i < aWant.size(); ++i) {
        EXPECT_EQ(aRow[i].IsNull(), aWant[i].IsNull()) << aCase << " field " << i;
        EXPECT_TRUE(aRow[i] == aWant[i]) << aCase << " field " << i;
        present += aWant[i].IsNull() ? 0 : 1;
    }
    EXPECT_EQ(aRow.PresentCount(), present) << aCase;
    EXPECT_TRUE(aRow == aWant) << aCase;
    std::size_t seen = 0;
    for (const TValue& v : aRow) EXPECT_TRUE(v == aWant[seen++]) << aCase;
    EXPECT_EQ(seen, aWant.size()) << aCase;
}

}  // namespace

TEST(RowValues, ValuesReadBackAtEveryWidthAndNullPattern) {
    const struct {
        const char* Name;
        std::function<bool(std::size_t)> Null;
    } patterns[] = {
        {"no nulls", [](std::size_t) { return false; }},
        {"all null", [](std::size_t) { return true; }},
        {"every third null", [](std::size_t i) { return i % 3 == 2; }},
        {"nulls around word edges", [](std::size_t i) { return i % 64 == 63 || i % 64 == 0; }},
        {"only the last present", [](std::size_t) { return false; }},
    };
    for (std::size_t width : {0u, 1u, 63u, 64u, 65u, 130u, 4096u}) {
        for (const auto& p : patterns) {
            std::function<bool(std::size_t)> isNull = p.Null;
            if (std::string(p.Name) == "only the last present")
                isNull = [width](std::size_t i) { return i + 1 != width; };
            const std::string name = std::string(p.Name) + " of " + std::to_string(width);
            const std::vector<TValue> want = Values(width, isNull);
            TRowValues row(want);
            ExpectSame(row, want, name);
            ExpectSame(TRowValues(row), want, name + " (copy)");
            TRowValues moved(std::move(row));
            ExpectSame(moved, want, name + " (moved)");
            EXPECT_TRUE(row.empty());
            EXPECT_TRUE(moved.TakeVector() == want) << name;
            EXPECT_TRUE(moved.empty()) << name;
        }
    }
}

TEST(RowValues, SetTurnsNullsIntoValuesAndBack) {
    std::vector<TValue> want = Values(130, [](std::size_t i) { return i % 2 == 0; });
    TRowValues row(want);
    const struct {
        std::size_t Field;
        TValue Value;
    } changes[] = {
        {0, TValue(QStringLiteral("首"))},  // null to a value, in the first word
        {1, TValue()},                      // a value to null
        {3, TValue(7)},                     // a value to another value
        {64, TValue(1.25)},                 // null to a value past the first word: later ranks move
        {129, TValue()},                    // the last field to null
        {2, TValue()},                      // null stays null
    };
    for (const auto& c : changes) {
        row.Set(c.Field, c.Value);
        want[c.Field] = c.Value;
        ExpectSame(row, want, "after setting field " + std::to_string(c.Field));
    }
    EXPECT_THROW(row.at(130), EDataSetError);
}

TEST(RowValues, NullsCostABitEach) {
    const TRowValues wide(std::vector<TValue>(4096));
    EXPECT_EQ(wide.BlockBytes(), TRowValues::BlockBytesFor(4096, 0));
    EXPECT_LE(wide.BlockBytes(), 4096 / 8 + 4096 / 16 + 16);  // the bits and a count per 64 fields
    EXPECT_TRUE(wide[4095].IsNull());
    const TRowValues none;
    EXPECT_EQ(none.BlockBytes(), 0u);
}

TEST(RowValues, RowsOfABuilderOutliveItAndEachOther) {
    const std::vector<TValue> want = Values(9, [](std::size_t i) { return i % 4 == 3; });
    std::vector<TRowValues> rows;
    {
        TRowBuilder builder;
        // Enough rows for several chunks, and one row too large for any.
        for (int r = 0; r < 5000; ++r) {
            builder.Start(want.size());
            for (std::size_t i = 0; i < want.size(); ++i)
                if (!want[i].IsNull()) builder.Add(i, TValue(want[i]));
            rows.push_back(builder.Finish());
        }
        const std::vector<TValue> wide = Values(4096, [](std::size_t) { return false; });
        builder.Start(wide.size());
        for (std::size_t i = 0; i < wide.size(); ++i) builder.Add(i, TValue(wide[i]));
        rows.push_back(builder.Finish());
        ExpectSame(rows.back(), wide, "a row larger than a chunk");
    }
    rows.pop_back();
    // Rows go in any order, changed, copied and moved elsewhere; each keeps its values.
    TRowValues moved = std::move(rows[2500]);
    const TRowValues copy = rows[10];
    rows.erase(rows.begin(), rows.begin() + 2000);
    rows[0].Set(0, TValue(QStringLiteral("改")));
    std::vector<TValue> changed = want;
    changed[0] = TValue(QStringLiteral("改"));
    ExpectSame(rows[0], changed, "changed");
    ExpectSame(moved, want, "moved");
    ExpectSame(copy, want, "copied");
    ExpectSame(rows.back(), want, "last");
    rows.clear();
    ExpectSame(moved, want, "moved, after the rest are gone");
}

TEST(RowValues, ABuilderNeverUsesAChunkAgainWhileARowInItLives) {
    const std::vector<TValue> want = Values(5, [](std::size_t i) { return i == 3; });
    TRowBuilder builder;
    const auto make = [&] {
        builder.Start(want.size());
        for (std::size_t i = 0; i < want.size(); ++i)
            if (!want[i].IsNull()) builder.Add(i, TValue(want[i]));
        return builder.Finish();
    };
    // Rows used and dropped one by one (a reader that compares rows as it reads them) let the builder use
    // its chunk again; one row still alive keeps its chunk, also once another thread has dropped the rest.
    std::vector<TRowValues> alive;
    for (int r = 0; r < 3000; ++r) alive.push_back(make());
    const TRowValues first = std::move(alive.front());
    std::thread([rows = std::move(alive)]() mutable { rows.clear(); }).join();
    for (int r = 0; r < 20000; ++r) {
        const TRowValues row = make();
        ASSERT_NE(&row[0], &first[0]);
    }
    ExpectSame(first, want, "alive");
}
