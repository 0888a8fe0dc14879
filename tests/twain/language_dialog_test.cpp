// The language picker on the headless window system: the user is played by posting mouse and
// key messages while the dialog is idle, and the frames are read back from its canvas.
#include "datasource/ui/language_dialog.h"

#include <vector>

#include "datasource/ui/resources.h"
#include "platform/application.h"
#include "platform/window.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

using namespace platform;

// Where each picture belongs, as the user sees the window.
struct Picture {
    int32_t control;
    intptr_t bitmap;
    int32_t language;
    int32_t row, column;
};
constexpr Picture kPictures[] = {
    {1131, 185, 1210, 0, 0},  // English
    {1139, 196, 1220, 0, 1},  // Swedish
    {1138, 697, 1214, 0, 2},  // French
    {1134, 693, 1222, 1, 0},  // Simplified Chinese
    {1135, 695, 1215, 1, 1},  // German
    {1133, 694, 1223, 1, 2},  // Japanese
    {1137, 698, 1219, 2, 0},  // Spanish
    {1132, 692, 1221, 2, 1},  // Traditional Chinese
    {1136, 696, 1216, 2, 2},  // Italian
};
constexpr size_t kEnglish = 0, kSwedish = 1, kGerman = 4, kJapanese = 5, kItalian = 8;

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

Rect ClientRectOf(HWND dialog, int32_t control) {
    Rect d = GetWindowRect(dialog), c = GetWindowRect(GetDlgItem(dialog, control));
    return Rect{c.left - d.left, c.top - d.top, c.right - d.left, c.bottom - d.top};
}

Point Centre(const Rect& r) {
    return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A point of the gray space: on the etched line between the first two columns, in the top row.
Point Gray() {
    return Point{DialogUnitsToPixelsX(kLanguageDialogResource, 95),
                 DialogUnitsToPixelsY(kLanguageDialogResource, 40)};
}

// The colour of the frame around a picture (its 3-pixel line runs 4 pixels outside the picture),
// read on all four sides; CLR_INVALID when the sides disagree.
COLORREF FrameColour(HWND dialog, size_t picture) {
    const Canvas* canvas = GetWindowCanvas(dialog);
    Rect r = ClientRectOf(dialog, kPictures[picture].control);
    Point c = Centre(r);
    COLORREF left = canvas->GetPixel(r.left - 4, c.y);
    if (canvas->GetPixel(r.right + 3, c.y) != left || canvas->GetPixel(c.x, r.top - 4) != left ||
        canvas->GetPixel(c.x, r.bottom + 3) != left)
        return CLR_INVALID;
    return left;
}

// The picture framed in red, -1 when every frame is white, -2 for anything else.
int32_t RedFrame(HWND dialog) {
    int32_t red = -1;
    for (size_t i = 0; i < std::size(kPictures); ++i) {
        COLORREF colour = FrameColour(dialog, i);
        if (colour == kRed && red == -1)
            red = int32_t(i);
        else if (colour != kWhite)
            return -2;
    }
    return red;
}

void Post(HWND dialog, uint32_t message, Point p) {
    PostMessageU8(dialog, message, 0, MakePoint(p.x, p.y));
}

class LanguagePickerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitApplication((scratch.path() / "LUMOA6.ds").generic_string());
        profile_ = (scratch.path() / "LUMOA6.INI").generic_string();
        TheApp().profileName = profile_.c_str();
    }
    void TearDown() override { SetModalIdlePolicy(nullptr); }

    // Runs the picker, calling the actions in turn each time it is idle; when they are used up
    // nobody answers and the loop cancels it.
    intptr_t Run(const std::vector<std::function<void(HWND)>>& actions) {
        size_t next = 0;
        SetModalIdlePolicy([&](HWND dialog) {
            if (next >= actions.size()) return false;
            actions[next++](dialog);
            return true;
        });
        LanguageDialog picker(nullptr);
        return picker.DoModal();
    }
    int32_t Stored() { return GetProfileIntU8("MAIN", "Language", 1299); }

    ScratchDir scratch;
    std::string profile_;
};

TEST_F(LanguagePickerTest, TheNinePicturesSitInTheirCells) {
    const int16_t columns[] = {13, 102, 192}, rows[] = {22, 77, 135};
    const DialogTemplate& t = kLanguageDialogResource;
    EXPECT_EQ(t.id, 550);
    Run({[&](HWND dialog) {
        for (const Picture& p : kPictures) {
            HWND control = GetDlgItem(dialog, p.control);
            ASSERT_TRUE(control) << p.control;
            EXPECT_EQ(GetWindowStyle(control) & SS_TYPEMASK, SS_BITMAP) << p.control;
            EXPECT_EQ(GetImage(control), p.bitmap) << p.control;
            Rect r = ClientRectOf(dialog, p.control);
            int32_t x = columns[p.column], y = rows[p.row];
            EXPECT_EQ(r.left, DialogUnitsToPixelsX(t, x)) << p.control;
            EXPECT_EQ(r.top, DialogUnitsToPixelsY(t, y)) << p.control;
            EXPECT_EQ(r.Width(), DialogUnitsToPixelsX(t, 77)) << p.control;
            EXPECT_EQ(r.Height(), DialogUnitsToPixelsY(t, 31)) << p.control;
        }
    }});
}

// Each picture stores its own code; the next picker's caption is in the language just chosen.
TEST_F(LanguagePickerTest, AClickOnAPictureStoresItsLanguageAndClosesWithOk) {
    WriteProfileIntU8("MAIN", "Language", 1215);
    const char* caption = "Sprache";
    for (const Picture& p : kPictures) {
        std::string shown;
        intptr_t result = Run({[&](HWND dialog) {
            shown = GetWindowTextU8(dialog);
            Post(dialog, WM_LBUTTONDOWN, Centre(ClientRectOf(dialog, p.control)));
        }});
        EXPECT_EQ(result, IDOK) << p.control;
        EXPECT_EQ(Stored(), p.language) << p.control;
        EXPECT_EQ(shown, caption) << p.control;
        caption = CatalogueText(MessageId::LabelLanguage, LanguageCode(p.language));
    }
}

// Left and top edges belong to a picture, right and bottom edges do not; a click anywhere still
// closes with OK, Escape and the close box with Cancel.
TEST_F(LanguagePickerTest, OnlyClicksOnAPictureWriteAndAnyClickCloses) {
    enum Act { Click, Escape, Close };
    struct Case {
        const char* what;
        Act act;
        Point (*where)(const Rect& english);
        intptr_t result;
        int32_t stored;
    } cases[] = {
        {"gray space", Click, [](const Rect&) { return Gray(); }, IDOK, 1216},
        {"top left corner", Click,
         [](const Rect& r) {
             return Point{r.left, r.top};
         },
         IDOK, 1210},
        {"bottom right pixel", Click,
         [](const Rect& r) {
             return Point{r.right - 1, r.bottom - 1};
         },
         IDOK, 1210},
        {"right edge", Click,
         [](const Rect& r) {
             return Point{r.right, r.top};
         },
         IDOK, 1216},
        {"bottom edge", Click,
         [](const Rect& r) {
             return Point{r.left, r.bottom};
         },
         IDOK, 1216},
        {"frame line", Click,
         [](const Rect& r) {
             return Point{r.left - 4, r.top};
         },
         IDOK, 1216},
        {"escape", Escape, nullptr, IDCANCEL, 1216},
        {"close box", Close, nullptr, IDCANCEL, 1216},
    };
    for (const Case& c : cases) {
        WriteProfileIntU8("MAIN", "Language", 1216);
        intptr_t result = Run({[&](HWND dialog) {
            if (c.act == Click)
                Post(dialog, WM_LBUTTONDOWN,
                     c.where(ClientRectOf(dialog, kPictures[kEnglish].control)));
            else if (c.act == Escape)
                PostMessageU8(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
            else
                PostMessageU8(dialog, WM_CLOSE, 0, 0);
        }});
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(Stored(), c.stored) << c.what;
    }
}

// The red frame and the hand follow the mouse; a repaint whitens every frame and the red one
// comes back only on another picture.
TEST_F(LanguagePickerTest, TheRedFrameAndTheHandFollowTheMouse) {
    constexpr int kRepaint = -2;
    struct Step {
        int picture;  // index into kPictures, -1 for gray space, kRepaint to cover and uncover
        int dx;       // from the picture's centre
        int32_t red;  // the picture framed in red afterwards, -1 for none
        HCURSOR cursor;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"to the next picture",
         {{kEnglish, 0, kEnglish, kCursorHand}, {kSwedish, 0, kSwedish, kCursorHand}}},
        {"across the window",
         {{kJapanese, 0, kJapanese, kCursorHand},
          {kItalian, 0, kItalian, kCursorHand},
          {kGerman, 0, kGerman, kCursorHand}}},
        {"within one picture",
         {{kGerman, 0, kGerman, kCursorHand}, {kGerman, 20, kGerman, kCursorHand}}},
        {"off the pictures",
         {{kEnglish, 0, kEnglish, kCursorHand},
          {-1, 0, -1, kSystemArrowCursor},
          {kEnglish, 0, kEnglish, kCursorHand}}},
        {"repaint",
         {{kEnglish, 0, kEnglish, kCursorHand},
          {kRepaint, 0, -1, kCursorHand},
          {kEnglish, 20, -1, kCursorHand},
          {kSwedish, 0, kSwedish, kCursorHand},
          {kEnglish, 0, kEnglish, kCursorHand}}},
    };
    for (const Case& c : cases) {
        SetCursor(kSystemWaitCursor);
        std::vector<std::function<void(HWND)>> actions;
        std::vector<int32_t> red;
        std::vector<HCURSOR> cursors;
        auto observe = [&](HWND dialog) {
            red.push_back(RedFrame(dialog));
            cursors.push_back(GetCursor());
        };
        for (const Step& s : c.steps) {
            actions.push_back([&, s](HWND dialog) {
                observe(dialog);
                if (s.picture == kRepaint) {
                    InvalidateRect(dialog);
                    return;
                }
                Point p = s.picture < 0
                              ? Gray()
                              : Centre(ClientRectOf(dialog, kPictures[s.picture].control));
                Post(dialog, WM_MOUSEMOVE, Point{p.x + s.dx, p.y});
            });
        }
        actions.push_back(observe);
        Run(actions);
        ASSERT_EQ(red.size(), c.steps.size() + 1) << c.what;
        EXPECT_EQ(red[0], -1) << c.what << ": painted white at first";
        EXPECT_EQ(cursors[0], kSystemWaitCursor) << c.what;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(red[i + 1], c.steps[i].red) << c.what << ", step " << i;
            EXPECT_EQ(cursors[i + 1], c.steps[i].cursor) << c.what << ", step " << i;
        }
    }
}

// Entering straight onto a picture draws its red frame and nothing else.
TEST_F(LanguagePickerTest, EnteringOntoAPictureDrawsOnlyItsFrame) {
    std::unique_ptr<Canvas> before;
    Rect german;
    std::vector<Point> changed;
    bool allRed = true;
    Run({[&](HWND dialog) {
             before = std::make_unique<Canvas>(*GetWindowCanvas(dialog));
             german = ClientRectOf(dialog, kPictures[kGerman].control);
             Post(dialog, WM_MOUSEMOVE, Centre(german));
         },
         [&](HWND dialog) {
             const Canvas* after = GetWindowCanvas(dialog);
             for (int32_t y = 0; y < after->height(); ++y)
                 for (int32_t x = 0; x < after->width(); ++x)
                     if (after->GetPixel(x, y) != before->GetPixel(x, y)) {
                         changed.push_back({x, y});
                         allRed = allRed && after->GetPixel(x, y) == kRed;
                     }
         }});
    ASSERT_FALSE(changed.empty());
    EXPECT_TRUE(allRed);
    for (const Point& p : changed) {
        // The 3-pixel line centred 4 pixels outside the picture.
        bool onFrame = p.x >= german.left - 5 && p.x < german.right + 5 && p.y >= german.top - 5 &&
                       p.y < german.bottom + 5 &&
                       !(p.x >= german.left - 2 && p.x < german.right + 2 &&
                         p.y >= german.top - 2 && p.y < german.bottom + 2);
        ASSERT_TRUE(onFrame) << p.x << "," << p.y;
    }
}

}  // namespace
}  // namespace lumo::test
