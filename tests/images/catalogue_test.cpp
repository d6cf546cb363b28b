// Every embedded picture against the window's catalogue: decodes through the
// toolkit's handler, has the stated file format and pixel size. Headless:
// wxImage needs no display.
#include "images.h"

#include <gtest/gtest.h>

#include <wx/gifdecod.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// Keeps a table of the embedded pictures with their format, size and GIF timing, and tests the
// bytes against it. The parameterised suite reads the file headers by hand and then decodes
// through the toolkit; a separate test compares the table with the VELMAR_IMAGES list, so a
// picture added on one side only fails. The look tests decode PNGs and compare pixels: button
// states and digits must differ, bars must fill, captions and buttons must keep clear edges. The
// decode helper registers the image handlers itself, so the tests can run in any order.
enum class Kind { Jpeg, Rgb, Rgba, Gif };

// One row of the table. The name is the array's identifier; it also becomes the test case's name,
// and the look tests choose their pictures by its prefix, so renaming an array can move it into or
// out of a check.
struct Entry {
    const char* name;
    const unsigned char* data;
    unsigned int len;
    Kind kind;
    int w;
    int h;
    unsigned frames = 1; // GIF only
    long delay_ms = 0;   // GIF only
};

// The name is used three ways: as text, as the array and, with _len pasted on, as its length.
// E(kov_png, Rgba, 156, 31) takes kov_png_len and leaves frames and delay at their defaults.
#define E(n, k, w, h)                                                                              \
    Entry {                                                                                        \
#n, n, n##_len, Kind::k, w, h                                                              \
    }
// Fixes the kind to Gif and fills the last two fields: ANIM(loading_gif, 57, 53, 6, 500) states
// six frames of 500 ms each.
#define ANIM(n, w, h, f, d)                                                                        \
    Entry {                                                                                        \
#n, n, n##_len, Kind::Gif, w, h, f, d                                                      \
    }
// Three rows of one size from a family name: BTN3(button_c, 91, 42) lists button_c_png,
// button_c_over_png and button_c_out_png.
#define BTN3(f, w, h)                                                                              \
    E(f##_png, Rgba, w, h), E(f##_over_png, Rgba, w, h), E(f##_out_png, Rgba, w, h)
#define BTN2(f, w, h) E(f##_png, Rgba, w, h), E(f##_over_png, Rgba, w, h)

// Built on the first call and shared after that. A new picture needs a row here and a name in
// VELMAR_IMAGES, and the fixed total in the header test has to follow.
const std::vector<Entry>& catalogue() {
    static const std::vector<Entry> table = {
        E(background_jpg, Jpeg, 520, 420),
        E(background_finish1_png, Rgb, 520, 420),
        E(background_finish2_png, Rgb, 520, 420),
        E(copyright_png, Rgb, 520, 420),
        E(notice_p1_png, Rgb, 520, 316),
        E(notice_p2_png, Rgb, 520, 316),
        E(notice_p3_png, Rgb, 520, 316),
        E(hint_app3_png, Rgba, 396, 315),
        E(Download_png, Rgba, 364, 127),
        E(applogo_png, Rgba, 176, 50),
        E(kov_png, Rgba, 156, 31),
        E(text_unuse_png, Rgba, 470, 40),
        E(text_download_png, Rgba, 428, 54),
        E(text_use_png, Rgba, 306, 22),
        E(text_bulletin_png, Rgba, 207, 22),
        E(text_connecting_png, Rgba, 262, 39),
        E(text_analysis_png, Rgba, 235, 40),
        E(loading_configuration_png, Rgba, 191, 16),
        E(loading_text_down_png, Rgba, 168, 16),
        E(loading_text_down_end_png, Rgba, 112, 16),
        E(loading_text_up_png, Rgba, 168, 16),
        E(loading_text_up_end_png, Rgba, 112, 16),
        E(downlink_png, Rgba, 234, 28),
        E(uplink_png, Rgba, 220, 28),
        E(zero_png, Rgba, 482, 18),
        E(__10_png, Rgba, 482, 18),
        E(__20_png, Rgba, 482, 18),
        E(__30_png, Rgba, 482, 18),
        E(__40_png, Rgba, 482, 18),
        E(__50_png, Rgba, 482, 18),
        E(__60_png, Rgba, 482, 18),
        E(__70_png, Rgba, 482, 18),
        E(__80_png, Rgba, 482, 18),
        E(__90_png, Rgba, 482, 18),
        E(__100_png, Rgba, 482, 18),
        E(__0percent_png, Rgba, 53, 13),
        E(__10percent_png, Rgba, 53, 13),
        E(__20percent_png, Rgba, 53, 13),
        E(__30percent_png, Rgba, 53, 13),
        E(__40percent_png, Rgba, 53, 13),
        E(__50percent_png, Rgba, 53, 13),
        E(__60percent_png, Rgba, 53, 13),
        E(__70percent_png, Rgba, 53, 13),
        E(__80percent_png, Rgba, 53, 13),
        E(__90percent_png, Rgba, 53, 13),
        E(__100percent_png, Rgba, 53, 13),
        E(__0_png, Rgba, 34, 55),
        E(__1_png, Rgba, 34, 55),
        E(__2_png, Rgba, 34, 55),
        E(__3_png, Rgba, 34, 55),
        E(__4_png, Rgba, 34, 55),
        E(__5_png, Rgba, 34, 55),
        E(__6_png, Rgba, 34, 55),
        E(__7_png, Rgba, 34, 55),
        E(__8_png, Rgba, 34, 55),
        E(__9_png, Rgba, 34, 55),
        E(point_png, Rgba, 13, 14),
        E(dash_png, Rgba, 34, 55),
        E(kbps_png, Rgba, 65, 31),
        E(mbps_png, Rgba, 65, 31),
        E(gbps_png, Rgba, 65, 31),
        E(hint_0_png, Rgba, 7, 10),
        E(hint_1_png, Rgba, 7, 10),
        E(hint_2_png, Rgba, 7, 10),
        E(hint_3_png, Rgba, 7, 10),
        E(hint_4_png, Rgba, 7, 10),
        E(hint_5_png, Rgba, 7, 10),
        E(hint_6_png, Rgba, 7, 10),
        E(hint_7_png, Rgba, 7, 10),
        E(hint_8_png, Rgba, 7, 10),
        E(hint_9_png, Rgba, 7, 10),
        ANIM(loading_gif, 57, 53, 6, 500),
        ANIM(applogo_testing_gif, 100, 99, 17, 150),
        BTN3(button_c, 91, 42),
        BTN3(button_q, 91, 42),
        BTN3(button_p, 98, 42),
        BTN3(button_n, 109, 42),
        BTN3(button_d, 109, 42),
        BTN3(button_y, 91, 42),
        BTN2(button_rt, 109, 42),
        BTN2(button_r, 200, 32),
        BTN2(button_t, 109, 42),
        E(OpenCR_out_png, Rgba, 100, 12),
    };
    return table;
}

// Most significant byte first, as PNG stores its sizes: 00 00 02 08 gives 520. The casts keep a
// high top byte from being shifted into the sign bit of an int.
uint32_t be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void handlers() {
    // The comma expression puts the registration into a static initialiser, so it runs once
    // however often this is called.
    static const bool once = (wxInitAllImageHandlers(), true);
    (void)once;
}

// A failed load is not reported here: the returned image is then not IsOk, which callers have to
// test. The index picks a frame of a GIF; -1 leaves the choice to the handler.
wxImage decode(const unsigned char* data, size_t len, wxBitmapType type, int index = -1) {
    handlers();
    wxMemoryInputStream in(data, len);
    wxImage img;
    img.LoadFile(in, type, index);
    return img;
}

// Start-of-frame markers of a JPEG, up to the first scan.
std::vector<int> jpeg_frames(const unsigned char* d, size_t len, int* precision) {
    std::vector<int> sofs;
    // The walk starts behind the two-byte start-of-image marker. Each step needs four readable
    // bytes, two for the marker and two for the length.
    size_t i = 2;
    while (i + 4 <= len && d[i] == 0xFF) {
        const int m = d[i + 1];
        const size_t seg = (size_t{d[i + 2]} << 8) | d[i + 3];
        // C0 to CF are frame markers except for three: C4 holds Huffman tables, C8 is reserved and
        // CC holds arithmetic coding conditions.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            sofs.push_back(m);
            // The byte after the length is the sample precision. It is left untouched when no
            // frame is found, so the caller sets a start value.
            if (i + 4 < len) {
                *precision = d[i + 4];
            }
        }
        // After the scan header comes coded data that is not cut into segments, so the walk must
        // end there. A length below 2 is malformed, since the length counts its own two bytes.
        if (m == 0xDA || seg < 2) {
            break;
        }
        // The length leaves out the marker, hence the extra 2: a segment of length 16 moves the
        // position by 18.
        i += 2 + seg;
    }
    return sofs;
}

// Loop count of the NETSCAPE2.0 application extension, -1 when there is none.
long gif_loops(const unsigned char* d, size_t len) {
    // The extension's introducer and label, the name's length of 11, the name itself, then a
    // sub-block of 3 bytes with id 1. The loop count comes right after it.
    static const std::string tag = "\x21\xFF\x0BNETSCAPE2.0\x03\x01";
    const std::string bytes(reinterpret_cast<const char*>(d), len);
    const auto at = bytes.find(tag);
    // Both count bytes must lie inside the array; a file cut off there is treated like one without
    // the extension.
    if (at == std::string::npos || at + tag.size() + 2 > len) {
        return -1;
    }
    // Low byte first: 05 00 is 5. A count of 0 means repeat without end, which is why a missing
    // extension needs -1.
    return d[at + tag.size()] | (d[at + tag.size() + 1] << 8);
}

class Catalogue : public ::testing::TestWithParam<Entry> {
protected:
    static void SetUpTestSuite() { handlers(); }
};

// One case per table row. The raw header is read as well as the decoded picture because a wxImage
// no longer tells the file's bit depth or interlacing.
TEST_P(Catalogue, HasFormatAndSize) {
    const Entry& e = GetParam();
    ASSERT_NE(e.data, nullptr);
    // At least 33 bytes, which is the PNG signature plus the whole IHDR chunk, so the fixed
    // offsets below, up to 28, stay inside the array.
    ASSERT_GT(e.len, 32u);
    switch (e.kind) {
    case Kind::Rgb:
    case Kind::Rgba: {
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(e.data), 8), "\x89PNG\r\n\x1a\n");
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(e.data + 12), 4), "IHDR");
        // The signature takes 8 bytes and the chunk's length and type another 8, so the width
        // stands at 16 and the height at 20.
        EXPECT_EQ(be32(e.data + 16), static_cast<uint32_t>(e.w));
        EXPECT_EQ(be32(e.data + 20), static_cast<uint32_t>(e.h));
        EXPECT_EQ(e.data[24], 8) << "bit depth";
        // Type 6 is RGB with an alpha channel, 2 is RGB without. The decoded picture must agree
        // with the same table entry further down.
        EXPECT_EQ(e.data[25], e.kind == Kind::Rgba ? 6 : 2) << "colour type";
        EXPECT_EQ(e.data[28], 0) << "interlace";
        const wxImage img = decode(e.data, e.len, wxBITMAP_TYPE_PNG);
        ASSERT_TRUE(img.IsOk());
        EXPECT_EQ(img.GetSize(), wxSize(e.w, e.h));
        EXPECT_EQ(img.HasAlpha(), e.kind == Kind::Rgba);
        break;
    }
    case Kind::Jpeg: {
        ASSERT_EQ(e.data[0], 0xFF);
        ASSERT_EQ(e.data[1], 0xD8);
        int precision = 0;
        // The list must be exactly one C0. A progressive file would give C2, and a file whose
        // segments cannot be walked an empty list.
        EXPECT_EQ(jpeg_frames(e.data, e.len, &precision), std::vector<int>{0xC0})
            << "baseline only";
        EXPECT_EQ(precision, 8);
        const wxImage img = decode(e.data, e.len, wxBITMAP_TYPE_JPEG);
        ASSERT_TRUE(img.IsOk());
        EXPECT_EQ(img.GetSize(), wxSize(e.w, e.h));
        break;
    }
    case Kind::Gif: {
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(e.data), 6), "GIF89a");
        EXPECT_EQ(gif_loops(e.data, e.len), 0) << "loops forever";
        wxGIFDecoder gif;
        wxMemoryInputStream in(e.data, e.len);
        ASSERT_EQ(gif.LoadGIF(in), wxGIF_OK);
        EXPECT_EQ(gif.GetAnimationSize(), wxSize(e.w, e.h));
        // Asserted, not just expected, because the later loop asks for frames by the table's
        // count.
        ASSERT_EQ(gif.GetFrameCount(), e.frames);
        for (unsigned f = 0; f < gif.GetFrameCount(); ++f) {
            EXPECT_EQ(gif.GetDelay(f), e.delay_ms) << "frame " << f;
        }
        // The decoder above supplied the count and the delays; this loop shows that each frame
        // also loads as a wxImage by its index.
        for (unsigned f = 0; f < e.frames; ++f) {
            const wxImage img = decode(e.data, e.len, wxBITMAP_TYPE_GIF, static_cast<int>(f));
            ASSERT_TRUE(img.IsOk()) << "frame " << f;
        }
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, Catalogue, ::testing::ValuesIn(catalogue()),
                         [](const ::testing::TestParamInfo<Entry>& p) {
                             // Test names must be unique and hold only letters, digits and
                             // underscores; array identifiers meet the second rule, and a
                             // duplicate row would break the first.
                             return std::string(p.param.name);
                         });

TEST(CatalogueSet, HeaderAndTableNameTheSameArrays) {
    std::set<std::string> declared;
// VELMAR_IMAGES applies the macro it is given to its names, so this expands to one insert for each
// declared array.
#define VELMAR_NAME(n) declared.insert(#n);
    VELMAR_IMAGES(VELMAR_NAME)
#undef VELMAR_NAME
    std::set<std::string> listed;
    for (const Entry& e : catalogue()) {
        // The flag is false for a name already in the set. Without this check a duplicate row
        // would vanish in the set and the comparison below would still pass.
        EXPECT_TRUE(listed.insert(e.name).second) << e.name << " twice";
    }
    EXPECT_EQ(declared, listed);
    // Catches a picture taken out of both the header and the table, which the comparison of the
    // two cannot see.
    EXPECT_EQ(listed.size(), 98u);
}

TEST(CatalogueSet, WholeSetStaysSmall) {
    size_t total = 0;
    for (const Entry& e : catalogue()) {
        total += e.len;
    }
    // The limit of 3145728 bytes applies to the embedded files added together, not to their
    // decoded pixels.
    EXPECT_LT(total, 3u * 1024 * 1024);
}

// Mean per-channel difference (RGBA) between two pictures of one size.
double difference(const wxImage& a, const wxImage& b) {
    const int n = a.GetWidth() * a.GetHeight();
    double sum = 0;
    for (int y = 0; y < a.GetHeight(); ++y) {
        for (int x = 0; x < a.GetWidth(); ++x) {
            // A picture without an alpha channel counts as fully opaque, so RGB and RGBA pictures
            // can be compared.
            const int aa = a.HasAlpha() ? a.GetAlpha(x, y) : 255;
            const int ba = b.HasAlpha() ? b.GetAlpha(x, y) : 255;
            // Colour under full transparency does not show.
            sum += std::abs(a.GetRed(x, y) * aa - b.GetRed(x, y) * ba) / 255.0 +
                   std::abs(a.GetGreen(x, y) * aa - b.GetGreen(x, y) * ba) / 255.0 +
                   std::abs(a.GetBlue(x, y) * aa - b.GetBlue(x, y) * ba) / 255.0 +
                   std::abs(aa - ba);
        }
    }
    // Four channels per pixel, each difference from 0 to 255: opaque black against opaque white
    // gives (255 + 255 + 255 + 0) / 4 = 191.25.
    return sum / (4.0 * n);
}

wxImage png(const unsigned char* data, unsigned len) {
    return decode(data, len, wxBITMAP_TYPE_PNG);
}

TEST(CatalogueLook, ButtonStatesDifferVisibly) {
    struct Family {
        const char* name;
        const unsigned char* n;
        unsigned nl;
        const unsigned char* o;
        unsigned ol;
        const unsigned char* p;
        unsigned pl;
    };
#define FAM3(f)                                                                                    \
    Family {                                                                                       \
#f, f##_png, f##_png_len, f##_over_png, f##_over_png_len, f##_out_png, f##_out_png_len     \
    }
// A family of two states has a null third picture, and the loop then compares normal and hover
// only.
#define FAM2(f)                                                                                    \
    Family {                                                                                       \
#f, f##_png, f##_png_len, f##_over_png, f##_over_png_len, nullptr, 0                       \
    }
    const Family families[] = {FAM3(button_c),  FAM3(button_q), FAM3(button_p),
                               FAM3(button_n),  FAM3(button_d), FAM3(button_y),
                               FAM2(button_rt), FAM2(button_r), FAM2(button_t)};
    for (const Family& f : families) {
        const wxImage normal = png(f.n, f.nl);
        const wxImage hover = png(f.o, f.ol);
        ASSERT_TRUE(normal.IsOk() && hover.IsOk()) << f.name;
        // The mean includes transparent margins, so a change must be strong or broad: 32 in one
        // colour channel over a wholly opaque picture gives exactly 8 and fails.
        EXPECT_GT(difference(normal, hover), 8.0) << f.name << " normal/hover";
        if (f.p != nullptr) {
            const wxImage pressed = png(f.p, f.pl);
            ASSERT_TRUE(pressed.IsOk()) << f.name;
            EXPECT_GT(difference(normal, pressed), 8.0) << f.name << " normal/pressed";
            EXPECT_GT(difference(hover, pressed), 8.0) << f.name << " hover/pressed";
        }
    }
}

TEST(CatalogueLook, DigitsAreDistinct) {
    const std::vector<wxImage> digits = {
        png(__0_png, __0_png_len), png(__1_png, __1_png_len),  png(__2_png, __2_png_len),
        png(__3_png, __3_png_len), png(__4_png, __4_png_len),  png(__5_png, __5_png_len),
        png(__6_png, __6_png_len), png(__7_png, __7_png_len),  png(__8_png, __8_png_len),
        png(__9_png, __9_png_len), png(dash_png, dash_png_len)};
    for (size_t i = 0; i < digits.size(); ++i) {
        // Starting behind i compares each pair once, 55 pairs for 11 pictures. Index 10 in a
        // failure message is the dash. The table gives them all one size, as the comparison needs.
        for (size_t j = i + 1; j < digits.size(); ++j) {
            EXPECT_GT(difference(digits[i], digits[j]), 2.0) << i << " vs " << j;
        }
    }
}

// Opaque pixels of a picture that differ from the empty bar.
int filled(const wxImage& bar, const wxImage& empty) {
    int n = 0;
    for (int x = 0; x < bar.GetWidth(); ++x) {
        // Only the middle row is sampled, so the result is a number of columns, not an area. A
        // column counts when its red or green value differs.
        const int y = bar.GetHeight() / 2;
        n += bar.GetRed(x, y) != empty.GetRed(x, y) || bar.GetGreen(x, y) != empty.GetGreen(x, y);
    }
    return n;
}

TEST(CatalogueLook, ProgressBarsFillInSteps) {
    const wxImage empty = png(zero_png, zero_png_len);
    const std::vector<std::pair<const unsigned char*, unsigned>> bars = {
        {__10_png, __10_png_len},  {__20_png, __20_png_len}, {__30_png, __30_png_len},
        {__40_png, __40_png_len},  {__50_png, __50_png_len}, {__60_png, __60_png_len},
        {__70_png, __70_png_len},  {__80_png, __80_png_len}, {__90_png, __90_png_len},
        {__100_png, __100_png_len}};
    for (size_t i = 0; i < bars.size(); ++i) {
        // The index starts at 0, so the first bar is 10 %: 482 * 1 / 10 = 48 columns. Integer
        // division rounds down, 144 for 30 %, and the tolerance of 6 columns covers that and soft
        // edges.
        const int expect = 482 * static_cast<int>(i + 1) / 10;
        EXPECT_NEAR(filled(png(bars[i].first, bars[i].second), empty), expect, 6)
            << (i + 1) * 10 << " %";
    }
}

TEST(CatalogueLook, HintPanelShowsOnlyItsLineAndTheCountHoles) {
    const wxImage hint = png(hint_app3_png, hint_app3_png_len);
    ASSERT_TRUE(hint.IsOk());
    // The two count digits at (71, 253) and (80, 253), 7 x 10 each, show through.
    for (int y = 253; y < 263; ++y) {
        // Columns 71 to 86 take in both digits, 71 to 77 and 80 to 86, and the two columns between
        // them.
        for (int x = 71; x < 87; ++x) {
            ASSERT_EQ(hint.GetAlpha(x, y), 0) << x << "," << y;
        }
    }
    // The line keeps clear of the upload figure (rows up to 247) and of the
    // upload unit at (260, 224), which it would otherwise cover.
    int opaque_above = 0;
    int opaque_line = 0;
    int over_unit = 0;
    for (int y = 0; y < hint.GetHeight(); ++y) {
        for (int x = 0; x < hint.GetWidth(); ++x) {
            // Any alpha above 0 counts as drawn, even a faint edge pixel. Rows 0 to 247 and the
            // rows below are counted apart.
            if (hint.GetAlpha(x, y) > 0) {
                (y < 248 ? opaque_above : opaque_line)++;
                // Counted on its own because the unit's area reaches down to row 254, below the
                // rows that must be empty across the whole width.
                over_unit += x >= 260 && y < 255;
            }
        }
    }
    EXPECT_EQ(opaque_above, 0);
    EXPECT_EQ(over_unit, 0);
    // An entirely transparent picture would pass the two zero checks; this one demands that the
    // line is really there.
    EXPECT_GT(opaque_line, 1500);
}

// Nothing drawn touches a caption's edge: a text that ran out of its picture
// would be cut there.
bool clear_border(const wxImage& img) {
    // The alpha values are read without asking whether there are any, so the picture must have an
    // alpha channel; both callers pass RGBA entries.
    const int w = img.GetWidth();
    const int h = img.GetHeight();
    for (int x = 0; x < w; ++x) {
        if (img.GetAlpha(x, 0) != 0 || img.GetAlpha(x, h - 1) != 0) {
            return false;
        }
    }
    for (int y = 0; y < h; ++y) {
        if (img.GetAlpha(0, y) != 0 || img.GetAlpha(w - 1, y) != 0) {
            return false;
        }
    }
    return true;
}

TEST(CatalogueLook, CaptionsStayInsideTheirPictures) {
    for (const Entry& e : catalogue()) {
        const std::string name = e.name;
        // With a start position of 0, rfind tests for a prefix. What remains are the RGBA pictures
        // that are not buttons, hints, bars or digits, such as kov_png and text_use_png.
        const bool caption = e.kind == Kind::Rgba && name.rfind("button_", 0) != 0 &&
                             name.rfind("hint_", 0) != 0 && name.rfind("__", 0) != 0 &&
                             name != "zero_png";
        // Picks the percentage labels, such as __10percent_png, out of the names with two leading
        // underscores; the bar __10_png stays out.
        const bool figure = name.rfind("__", 0) == 0 && name.find("percent") != std::string::npos;
        if (caption || figure || name == "__0_png" || name == "__8_png") {
            EXPECT_TRUE(clear_border(png(e.data, e.len))) << name;
        }
    }
}

// GTK centres a button's picture and clips what is wider than the button:
// the smallest button that shows a 42-row family is 91 wide, so everything
// drawn stays in the middle 89 columns.
TEST(CatalogueLook, ButtonPicturesSurviveTheNarrowestButton) {
    for (const Entry& e : catalogue()) {
        const std::string name = e.name;
        // Families of another height are skipped, such as button_r with its 32 rows.
        if (name.rfind("button_", 0) != 0 || e.h != 42) {
            continue;
        }
        const wxImage img = png(e.data, e.len);
        // Columns to keep clear on each side, rounded up: a width of 91 gives 1, 98 gives 5 and
        // 109 gives 10. Rounding down would leave 90 columns at width 98, one more than fits.
        const int margin = (e.w - 89 + 1) / 2;
        int outside = 0;
        for (int y = 0; y < e.h; ++y) {
            for (int x = 0; x < e.w; ++x) {
                // The condition adds 0 or 1, so a failure shows how many pixels lie outside
                // instead of stopping at the first.
                outside += (x < margin || x >= e.w - margin) && img.GetAlpha(x, y) != 0;
            }
        }
        EXPECT_EQ(outside, 0) << name;
        // The count above looks at the side columns only; this adds the top and bottom rows.
        EXPECT_TRUE(clear_border(img)) << name;
    }
}

} // namespace
