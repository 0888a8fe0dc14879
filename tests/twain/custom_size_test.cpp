// The custom paper size dialog, run modally in-process with a test user acting whenever the dialog
// is idle: arrows pressed as the control does it (the position moves within its range, then the
// dialog hears of the new one), radios clicked, OK and Cancel.
#include "datasource/ui/custom_size_dialog.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "datasource/ui/resources.h"
#include "platform/application.h"
#include "platform/window.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

using platform::HWND;

class CustomSizeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::InitApplication((scratch.path() / "LUMOA6.ds").generic_string());
        profile_ = (scratch.path() / "LUMOA6.INI").generic_string();
        platform::TheApp().profileName = profile_.c_str();
        Language(1210);
    }
    void TearDown() override {
        platform::SetModalIdlePolicy(nullptr);
        platform::SetMessageBoxPolicy(nullptr);
    }
    void Language(int32_t code) { platform::WriteProfileIntU8("MAIN", "Language", code); }

    ScratchDir scratch;
    std::string profile_;
};

constexpr int32_t kArrows[4] = {1186, 1187, 1188, 1189};
constexpr int32_t kTexts[4] = {1182, 1183, 1184, 1185};
constexpr int32_t kMmPair[6] = {1171, 1173, 1182, 1183, 1186, 1187};
constexpr int32_t kInchPair[6] = {1176, 1178, 1184, 1185, 1188, 1189};

// What the dialog shows at one moment.
struct Look {
    std::string caption, text[4], labels[4];
    int32_t position[4] = {};
    bool mmChecked = false, inchChecked = false, mmEnabled = false, inchEnabled = false;
};

Look LookAt(HWND dialog) {
    Look l;
    l.caption = platform::GetWindowTextU8(dialog);
    const int32_t labels[4] = {1171, 1173, 1176, 1178};
    for (int i = 0; i < 4; ++i) {
        l.text[i] = platform::GetDlgItemTextU8(dialog, kTexts[i]);
        l.labels[i] = platform::GetDlgItemTextU8(dialog, labels[i]);
        l.position[i] = platform::GetPos(platform::GetDlgItem(dialog, kArrows[i]));
    }
    l.mmChecked = platform::GetCheck(platform::GetDlgItem(dialog, 1180)) == 1;
    l.inchChecked = platform::GetCheck(platform::GetDlgItem(dialog, 1181)) == 1;
    // A pair counts as enabled only when all six of its controls are, disabled when none is.
    auto pair = [&](const int32_t(&ids)[6], bool* enabled) {
        int count = 0;
        for (int32_t id : ids) count += platform::IsWindowEnabled(platform::GetDlgItem(dialog, id));
        EXPECT_TRUE(count == 0 || count == 6) << "pair of " << ids[0] << " half enabled";
        *enabled = count == 6;
    };
    pair(kMmPair, &l.mmEnabled);
    pair(kInchPair, &l.inchEnabled);
    return l;
}

// Presses an arrow steps times (down when negative) as the up-down control does: only while it is
// enabled, moving within its range, and telling the dialog the position it stands at.
void Arrow(HWND dialog, int32_t id, int steps) {
    HWND arrow = platform::GetDlgItem(dialog, id);
    ASSERT_TRUE(platform::IsWindowEnabled(arrow)) << id;
    for (int i = 0; i < std::abs(steps); ++i) {
        platform::SetPos(arrow, platform::GetPos(arrow) + (steps > 0 ? 1 : -1));
        platform::PostMessageU8(
            dialog, platform::WM_VSCROLL,
            platform::MakeWParam(platform::SB_THUMBPOSITION, uint16_t(platform::GetPos(arrow))),
            platform::LPARAM(arrow));
    }
}

void Click(HWND dialog, int32_t id) {
    platform::PostMessageU8(platform::GetDlgItem(dialog, id), platform::BM_CLICK, 0, 0);
}
void Command(HWND dialog, int32_t id) {
    platform::PostMessageU8(dialog, platform::WM_COMMAND, platform::WPARAM(id), 0);
}

// Runs the dialog on size; each step acts once the dialog is idle again, after what the step
// before posted has been handled. A run that ends without OK or Cancel is cancelled.
using Step = std::function<void(HWND)>;
intptr_t RunDialog(int32_t layout, CustomSize& size, std::vector<Step> steps) {
    size_t next = 0;
    platform::SetModalIdlePolicy([&](HWND dialog) {
        if (next >= steps.size()) return false;
        steps[next++](dialog);
        return true;
    });
    CustomSizeDialog dialog(nullptr, layout, size.unit, size.mmWidth, size.mmHeight, size.inWidth,
                            size.inHeight);
    return dialog.DoModal();
}

// What the dialog shows when it opens, including off-grid values as stored and arrows held in
// their range.
TEST_F(CustomSizeTest, OpeningShowsTheCallersValuesAndEnablesThePairInForce) {
    struct Case {
        const char* what;
        int32_t layout;
        CustomSize size;
        const char* text[4];
        int32_t position[4];
    } cases[] = {
        {"defaults", 195, {0, 55, 90, 20, 35}, {"55", "90", " 2.0", " 3.5"}, {2, 5, 1, 4}},
        {"mm in force",
         606,
         {1, 100, 300, 40, 120},
         {"100", "300", " 4.0", "12.0"},
         {11, 26, 5, 21}},
        {"57 between steps", 195, {1, 57, 90, 20, 35}, {"57", "90", " 2.0", " 3.5"}, {2, 5, 1, 4}},
        {"200 above the top",
         195,
         {1, 200, 90, 20, 35},
         {"200", "90", " 2.0", " 3.5"},
         {11, 5, 1, 4}},
        {"10 below the minimum",
         198,
         {0, 55, 90, 10, 35},
         {"55", "90", " 1.0", " 3.5"},
         {6, 5, 1, 4}},
        {"one-by-one steps",
         602,
         {1, 73, 211, 25, 120},
         {"73", "211", " 2.5", "12.0"},
         {24, 162, 2, 21}},
        {"steps of two", 604, {1, 107, 51, 41, 21}, {"107", "51", " 4.1", " 2.1"}, {29, 1, 11, 1}},
        {"negative", 201, {1, -5, 0, -3, 0}, {"-5", "0", "-0.3", " 0.0"}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CustomSize size = c.size;
        Look look;
        RunDialog(c.layout, size, {[&](HWND d) { look = LookAt(d); }});
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(look.text[i], c.text[i]) << i;
            EXPECT_EQ(look.position[i], c.position[i]) << i;
        }
        bool mm = c.size.unit != 0;
        EXPECT_EQ(look.mmChecked, mm);
        EXPECT_EQ(look.inchChecked, !mm);
        EXPECT_EQ(look.mmEnabled, mm);
        EXPECT_EQ(look.inchEnabled, !mm);
    }
}

TEST_F(CustomSizeTest, TextsComeFromTheCatalogueInTheCurrentLanguage) {
    struct Case {
        int32_t language;
        const char *caption, *width, *height, *ok, *cancel;
    } cases[] = {
        {1210, "Specify Paper Size", "Width", "Height", "OK", "Cancel"},
        {1215, "Papierformat festlegen", "Breite", "Höhe", "OK", "Abbrechen"},
        {1223, "用紙サイズの指定", "幅", "高さ", "OK", "キャンセル"},
    };
    for (const Case& c : cases) {
        Language(c.language);
        CustomSize size;
        Look look;
        std::string ok, cancel, mm, inch;
        RunDialog(195, size, {[&](HWND d) {
                      look = LookAt(d);
                      ok = platform::GetDlgItemTextU8(d, platform::IDOK);
                      cancel = platform::GetDlgItemTextU8(d, platform::IDCANCEL);
                      mm = platform::GetDlgItemTextU8(d, 1180);
                      inch = platform::GetDlgItemTextU8(d, 1181);
                  }});
        EXPECT_EQ(look.caption, c.caption);
        EXPECT_EQ(look.labels[0], c.width);
        EXPECT_EQ(look.labels[2], c.width);
        EXPECT_EQ(look.labels[1], c.height);
        EXPECT_EQ(look.labels[3], c.height);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(cancel, c.cancel);
        // The unit names are the same in every language.
        EXPECT_EQ(mm, "mm");
        EXPECT_EQ(inch, "inch");
    }
}

// Every layout's four grids walked from the bottom to the top through the arrows: held at the
// minimum, one step, held at the maximum; OK then stores the maxima.
TEST_F(CustomSizeTest, ArrowsWalkEachLayoutsGridAndStopAtItsEnds) {
    struct Grid {
        const char *minimum, *second, *maximum;
        int32_t count;
    };
    struct Case {
        std::vector<int32_t> layouts;
        Grid grid[4];
        CustomSize stored;  // after walking to the tops (unit aside)
    } cases[] = {
        {{195, 606},
         {{"50", "55", "100", 11},
          {"50", "60", "300", 26},
          {" 2.0", " 2.5", " 4.0", 5},
          {" 2.0", " 2.5", "12.0", 21}},
         {0, 100, 300, 40, 120}},
        {{198, 201, 605},
         {{"30", "35", "55", 6},
          {"50", "60", "300", 26},
          {" 1.5", " 2.0", " 2.0", 2},
          {" 2.0", " 2.5", "12.0", 21}},
         {0, 55, 300, 20, 120}},
        {{602, 603},
         {{"50", "51", "100", 51},
          {"50", "51", "300", 251},
          {" 2.0", " 2.5", " 4.0", 5},
          {" 2.0", " 2.5", "12.0", 21}},
         {0, 100, 300, 40, 120}},
        {{604},
         {{"50", "52", "108", 30},
          {"50", "52", "300", 126},
          {" 2.0", " 2.2", " 4.2", 12},
          {" 2.0", " 2.2", "12.0", 51}},
         {0, 108, 300, 42, 120}},
    };
    for (const Case& c : cases) {
        for (int32_t layout : c.layouts) {
            for (int unit : {1, 0}) {
                SCOPED_TRACE(testing::Message() << "layout " << layout << " unit " << unit);
                int first = unit ? 0 : 2;           // the arrows of the pair in force
                CustomSize size{unit, 0, 0, 0, 0};  // below every minimum
                Look bottom, second, top;
                intptr_t result =
                    RunDialog(layout, size,
                              {[&](HWND d) {
                                   Arrow(d, kArrows[first], -1), Arrow(d, kArrows[first + 1], -1);
                               },
                               [&](HWND d) {
                                   bottom = LookAt(d);
                                   Arrow(d, kArrows[first], 1), Arrow(d, kArrows[first + 1], 1);
                               },
                               [&](HWND d) {
                                   second = LookAt(d);
                                   Arrow(d, kArrows[first], 300), Arrow(d, kArrows[first + 1], 300);
                               },
                               [&](HWND d) {
                                   top = LookAt(d);
                                   Command(d, platform::IDOK);
                               }});
                EXPECT_EQ(result, platform::IDOK);
                for (int i = first; i < first + 2; ++i) {
                    EXPECT_EQ(bottom.text[i], c.grid[i].minimum) << i;
                    EXPECT_EQ(bottom.position[i], 1) << i;
                    EXPECT_EQ(second.text[i], c.grid[i].second) << i;
                    EXPECT_EQ(top.text[i], c.grid[i].maximum) << i;
                    EXPECT_EQ(top.position[i], c.grid[i].count) << i;
                }
                // The walked pair comes back at its maxima, the other at its minima (it stood
                // below them, so its arrows were held at position 1).
                const int32_t stored[4] = {c.stored.mmWidth, c.stored.mmHeight, c.stored.inWidth,
                                           c.stored.inHeight};
                const int32_t got[4] = {size.mmWidth, size.mmHeight, size.inWidth, size.inHeight};
                for (int i = 0; i < 4; ++i) {
                    bool walked = i >= first && i < first + 2;
                    int32_t minimum = i < 2 ? std::stoi(c.grid[i].minimum)
                                            : int32_t(std::stod(c.grid[i].minimum) * 10 + 0.5);
                    EXPECT_EQ(got[i], walked ? stored[i] : minimum) << i;
                }
                EXPECT_EQ(size.unit, unit);
            }
        }
    }
}

// What OK stores: positions, not texts, so values off the grid come back snapped to it, the pair
// not in force too.
TEST_F(CustomSizeTest, OkStoresTheArrowPositionsOfBothPairs) {
    struct Case {
        const char* what;
        int32_t layout;
        CustomSize before;
        std::vector<Step> steps;
        CustomSize after;
        const char* shownBeforeOk[4];
    } cases[] = {
        {"57 untouched stores 55",
         195,
         {1, 57, 90, 20, 35},
         {},
         {1, 55, 90, 20, 35},
         {"57", "90", " 2.0", " 3.5"}},
        {"200 untouched stores 100",
         195,
         {1, 200, 90, 20, 35},
         {},
         {1, 100, 90, 20, 35},
         {"200", "90", " 2.0", " 3.5"}},
        {"inch 10 below 15 stores 15",
         198,
         {0, 55, 90, 10, 35},
         {},
         {0, 55, 90, 15, 35},
         {"55", "90", " 1.0", " 3.5"}},
        {"55 at the top of 198 stays there",
         198,
         {1, 55, 90, 20, 35},
         {[](HWND d) { Arrow(d, 1186, 1); }},
         {1, 55, 90, 20, 35},
         {"55", "90", " 2.0", " 3.5"}},
        {"one step in 604 is 2 mm and 0.2 in",
         604,
         {1, 50, 50, 20, 20},
         {[](HWND d) { Arrow(d, 1186, 1), Arrow(d, 1187, 1); }, [](HWND d) { Click(d, 1181); },
          [](HWND d) { Arrow(d, 1188, 1), Arrow(d, 1189, 1); }},
         {0, 52, 52, 22, 22},
         {"52", "52", " 2.2", " 2.2"}},
        {"the pair not in force is snapped",
         602,
         {1, 60, 70, 33, 47},
         {[](HWND d) { Arrow(d, 1186, -3); }},
         {1, 57, 70, 30, 45},
         {"57", "70", " 3.3", " 4.7"}},
        {"mm to inch",
         195,
         {1, 55, 90, 20, 35},
         {[](HWND d) { Click(d, 1181); }, [](HWND d) { Arrow(d, 1189, 2); }},
         {0, 55, 90, 20, 45},
         {"55", "90", " 2.0", " 4.5"}},
        {"inch to mm",
         195,
         {0, 55, 90, 20, 35},
         {[](HWND d) { Click(d, 1180); }, [](HWND d) { Arrow(d, 1187, -1); }},
         {1, 55, 80, 20, 35},
         {"55", "80", " 2.0", " 3.5"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        CustomSize size = c.before;
        Look look;
        c.steps.push_back([&](HWND d) {
            look = LookAt(d);
            Command(d, platform::IDOK);
        });
        EXPECT_EQ(RunDialog(c.layout, size, c.steps), platform::IDOK);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(look.text[i], c.shownBeforeOk[i]) << i;
        EXPECT_EQ(look.mmEnabled, c.after.unit == 1);
        EXPECT_EQ(look.inchEnabled, c.after.unit == 0);
        EXPECT_EQ(size.unit, c.after.unit);
        EXPECT_EQ(size.mmWidth, c.after.mmWidth);
        EXPECT_EQ(size.mmHeight, c.after.mmHeight);
        EXPECT_EQ(size.inWidth, c.after.inWidth);
        EXPECT_EQ(size.inHeight, c.after.inHeight);
    }
}

// However the dialog is left without OK, after whatever the user changed, the caller's numbers
// and the profile stay as they were.
TEST_F(CustomSizeTest, CancelLeavesTheCallersNumbersAlone) {
    struct Case {
        const char* what;
        Step leave;
    } cases[] = {
        {"Cancel button", [](HWND d) { Command(d, platform::IDCANCEL); }},
        {"Esc",
         [](HWND d) { platform::PostMessageU8(d, platform::WM_KEYDOWN, platform::VK_ESCAPE, 0); }},
        {"close box", [](HWND d) { platform::PostMessageU8(d, platform::WM_CLOSE, 0, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaveCustomSize({1, 57, 90, 20, 35});
        std::string profileBefore = ReadFile(profile_);
        CustomSize size = LoadCustomSize();
        EXPECT_EQ(RunDialog(195, size,
                            {[](HWND d) { Arrow(d, 1186, 3), Click(d, 1181); },
                             [](HWND d) { Arrow(d, 1188, 2); }, c.leave}),
                  platform::IDCANCEL);
        EXPECT_EQ(size.unit, 1);
        EXPECT_EQ(size.mmWidth, 57);
        EXPECT_EQ(size.mmHeight, 90);
        EXPECT_EQ(size.inWidth, 20);
        EXPECT_EQ(size.inHeight, 35);
        EXPECT_EQ(ReadFile(profile_), profileBefore);
    }
}

TEST_F(CustomSizeTest, ALayoutWithoutGridsIsACodingErrorAndChangesNothing) {
    std::vector<platform::MessageBoxRequest> boxes;
    platform::SetMessageBoxPolicy([&](const platform::MessageBoxRequest& r) {
        boxes.push_back(r);
        return platform::IDOK;
    });
    bool idled = false;
    CustomSize size{1, 57, 90, 20, 35};
    // Were the dialog to run, the default user would press OK.
    platform::SetModalIdlePolicy([&](HWND d) {
        idled = true;
        Command(d, platform::IDOK);
        return true;
    });
    CustomSizeDialog dialog(nullptr, 197, size.unit, size.mmWidth, size.mmHeight, size.inWidth,
                            size.inHeight);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Coding error #02081201");
    EXPECT_EQ(dialog.DoModal(), platform::IDCANCEL);
    EXPECT_FALSE(idled);
    EXPECT_EQ(size.mmWidth, 57);
    EXPECT_EQ(size.unit, 1);
}

// The caller's side: the five keys of "MAIN" with their defaults, the unit following the
// language while none is stored.
TEST_F(CustomSizeTest, LoadAndSaveTheFiveProfileKeys) {
    struct Case {
        int32_t language;
        int32_t unit;
    } defaults[] = {{1210, 0}, {1219, 1}, {1220, 1}, {1223, 1}};
    for (const Case& c : defaults) {
        Language(c.language);
        CustomSize size = LoadCustomSize();
        EXPECT_EQ(size.unit, c.unit) << c.language;
        EXPECT_EQ(size.mmWidth, 55);
        EXPECT_EQ(size.mmHeight, 90);
        EXPECT_EQ(size.inWidth, 20);
        EXPECT_EQ(size.inHeight, 35);
    }
    Language(1215);
    SaveCustomSize({0, 61, 72, 23, 44});
    EXPECT_EQ(platform::GetProfileIntU8("MAIN", "MMINCH", -1), 0);
    EXPECT_EQ(platform::GetProfileIntU8("MAIN", "MMWIDE", -1), 61);
    EXPECT_EQ(platform::GetProfileIntU8("MAIN", "MMHIGH", -1), 72);
    EXPECT_EQ(platform::GetProfileIntU8("MAIN", "INWIDE", -1), 23);
    EXPECT_EQ(platform::GetProfileIntU8("MAIN", "INHIGH", -1), 44);
    // A stored inch unit holds in a language that would default to millimetres.
    EXPECT_EQ(LoadCustomSize().unit, 0);
}

}  // namespace
}  // namespace lumo::test
