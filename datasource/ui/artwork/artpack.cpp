// Build-time helper for the data source's pictures. Two jobs:
//
//   artpack reduce IN.png OUT.png COLOURS [--hard-alpha]
//       Reduces a full-colour RGBA picture to at most COLOURS colours, written as a palette PNG of
//       the smallest bit depth that holds them, transparency kept through the palette's alpha.
//       --hard-alpha makes every pixel either opaque or clear (cursors have no partial coverage).
//
//   artpack embed OUT.cpp KIND ID HOTX HOTY PNG1X PNG2X [KIND ID HOTX HOTY PNG1X PNG2X ...]
//       Writes the C++ table of platform::ImageResource with every picture's bytes compiled in.
//
// Both outputs depend only on their inputs, so rebuilding from the same sources gives the same
// bytes. The reduction is deliberately plain: a variance-led median cut for the starting palette,
// then a few rounds of k-means, then nearest colour without dithering, which keeps flat artwork
// flat (dithering a 32x32 icon only adds noise).
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<std::array<uint8_t, 4>> pixels;  // RGBA, not premultiplied
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "artpack: %s\n", what.c_str());
    std::exit(1);
}

Image ReadRgba(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) Fail(path + ": " + image.message);
    image.format = PNG_FORMAT_RGBA;
    Image out;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(size_t{image.width} * image.height);
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
        Fail(path + ": " + image.message);
    return out;
}

// Colours are compared premultiplied, so that two nearly clear pixels count as alike whatever
// colour they carry; the weights favour green and alpha, which the eye notices most.
struct Point {
    std::array<double, 4> v{};  // premultiplied r, g, b, then alpha
    double weight = 0;          // how many pixels have this colour
};

constexpr std::array<double, 4> kWeights = {3.0, 4.0, 2.0, 4.0};

double Distance(const std::array<double, 4>& a, const std::array<double, 4>& b) {
    double d = 0;
    for (int i = 0; i < 4; ++i) d += kWeights[i] * (a[i] - b[i]) * (a[i] - b[i]);
    return d;
}

Point ToPoint(const std::array<uint8_t, 4>& p, double weight) {
    const double a = p[3];
    return {{p[0] * a / 255.0, p[1] * a / 255.0, p[2] * a / 255.0, a}, weight};
}

std::array<uint8_t, 4> FromMean(const std::array<double, 4>& v) {
    std::array<uint8_t, 4> out{};
    const double a = std::clamp(v[3], 0.0, 255.0);
    out[3] = static_cast<uint8_t>(a + 0.5);
    if (out[3] == 0) return {0, 0, 0, 0};
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<uint8_t>(std::clamp(v[i] * 255.0 / a, 0.0, 255.0) + 0.5);
    return out;
}

struct Box {
    std::vector<Point> points;
    std::array<double, 4> mean{};
    double error = 0;  // weighted squared distance of the points from their mean

    void Measure() {
        double total = 0;
        mean = {};
        for (const Point& p : points) {
            total += p.weight;
            for (int i = 0; i < 4; ++i) mean[i] += p.v[i] * p.weight;
        }
        for (double& m : mean) m /= total;
        error = 0;
        for (const Point& p : points) error += p.weight * Distance(p.v, mean);
    }
};

// The starting palette: repeatedly split the box whose colours stray furthest from its mean,
// across its widest weighted axis, at the weighted median.
std::vector<std::array<double, 4>> MedianCut(const std::vector<Point>& points, size_t colours) {
    std::vector<Box> boxes(1);
    boxes[0].points = points;
    boxes[0].Measure();
    while (boxes.size() < colours) {
        auto worst = std::max_element(boxes.begin(), boxes.end(),
            [](const Box& a, const Box& b) { return a.error < b.error; });
        if (worst->points.size() < 2 || worst->error <= 0) break;
        int axis = 0;
        double widest = -1;
        for (int i = 0; i < 4; ++i) {
            auto [lo, hi] = std::minmax_element(worst->points.begin(), worst->points.end(),
                [i](const Point& a, const Point& b) { return a.v[i] < b.v[i]; });
            const double span = (hi->v[i] - lo->v[i]) * kWeights[i];
            if (span > widest) widest = span, axis = i;
        }
        std::vector<Point> pts = std::move(worst->points);
        std::stable_sort(pts.begin(), pts.end(),
            [axis](const Point& a, const Point& b) { return a.v[axis] < b.v[axis]; });
        double total = 0;
        for (const Point& p : pts) total += p.weight;
        double run = 0;
        size_t cut = 1;
        for (; cut < pts.size() - 1; ++cut) {
            run += pts[cut - 1].weight;
            if (run >= total / 2) break;
        }
        Box upper;
        upper.points.assign(pts.begin() + static_cast<ptrdiff_t>(cut), pts.end());
        pts.resize(cut);
        worst->points = std::move(pts);
        worst->Measure();
        upper.Measure();
        boxes.push_back(std::move(upper));
    }
    std::vector<std::array<double, 4>> centres;
    for (const Box& b : boxes) centres.push_back(b.mean);
    return centres;
}

size_t Nearest(const std::vector<std::array<double, 4>>& centres, const std::array<double, 4>& v) {
    size_t best = 0;
    double bestDistance = Distance(centres[0], v);
    for (size_t i = 1; i < centres.size(); ++i) {
        const double d = Distance(centres[i], v);
        if (d < bestDistance) bestDistance = d, best = i;
    }
    return best;
}

void WritePalettePng(const std::string& path, const Image& image,
    const std::vector<std::array<uint8_t, 4>>& palette, const std::vector<uint8_t>& indices) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) Fail(path + ": cannot create");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) Fail(path + ": cannot write");
    png_init_io(png, file);
    const int depth = palette.size() <= 2 ? 1 : palette.size() <= 4 ? 2 : palette.size() <= 16 ? 4 : 8;
    png_set_IHDR(png, info, image.width, image.height, depth, PNG_COLOR_TYPE_PALETTE,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    std::vector<png_byte> alphas;
    for (const auto& c : palette) colours.push_back({c[0], c[1], c[2]});
    for (const auto& c : palette) alphas.push_back(c[3]);
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    // The palette is sorted with its clear entries first, so the alpha table stops at the last
    // entry that is not opaque.
    size_t alphaCount = 0;
    for (size_t i = 0; i < alphas.size(); ++i)
        if (alphas[i] != 255) alphaCount = i + 1;
    if (alphaCount) png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphaCount), nullptr);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    png_set_packing(png);
    for (uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, indices.data() + size_t{y} * image.width);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

int Reduce(const std::string& in, const std::string& out, size_t colours, bool hardAlpha) {
    Image image = ReadRgba(in);
    // Nearly clear pixels are the renderer's antialiasing fringe; they would take palette entries
    // for no visible gain, so they become clear, and with hard alpha everything else opaque.
    for (auto& p : image.pixels) {
        if (p[3] < (hardAlpha ? 128 : 24)) p = {0, 0, 0, 0};
        else if (hardAlpha || p[3] > 235) p[3] = 255;
    }
    std::map<std::array<uint8_t, 4>, double> counts;
    for (const auto& p : image.pixels) counts[p] += 1;
    const bool anyClear = counts.count({0, 0, 0, 0}) > 0;

    std::vector<std::array<uint8_t, 4>> palette;
    if (counts.size() <= colours) {
        for (const auto& [c, n] : counts) palette.push_back(c);
    } else {
        // The clear colour is kept exactly and the rest share what is left of the palette.
        std::vector<Point> points;
        for (const auto& [c, n] : counts)
            if (c[3] != 0) points.push_back(ToPoint(c, n));
        auto centres = MedianCut(points, colours - (anyClear ? 1 : 0));
        for (int round = 0; round < 16; ++round) {
            std::vector<std::array<double, 5>> sums(centres.size());
            for (const Point& p : points) {
                auto& s = sums[Nearest(centres, p.v)];
                for (int i = 0; i < 4; ++i) s[i] += p.v[i] * p.weight;
                s[4] += p.weight;
            }
            bool moved = false;
            for (size_t k = 0; k < centres.size(); ++k) {
                if (sums[k][4] == 0) continue;
                for (int i = 0; i < 4; ++i) {
                    const double v = sums[k][i] / sums[k][4];
                    moved |= std::abs(v - centres[k][i]) > 1e-6;
                    centres[k][i] = v;
                }
            }
            if (!moved) break;
        }
        for (const auto& c : centres) palette.push_back(FromMean(c));
        if (anyClear) palette.push_back({0, 0, 0, 0});
    }
    // Clear entries first (so the alpha table is short), then by colour, with duplicates the
    // rounding may have made merged.
    std::sort(palette.begin(), palette.end(), [](const auto& a, const auto& b) {
        return std::tie(a[3], a[0], a[1], a[2]) < std::tie(b[3], b[0], b[1], b[2]);
    });
    palette.erase(std::unique(palette.begin(), palette.end()), palette.end());

    std::vector<std::array<double, 4>> targets;
    for (const auto& c : palette) targets.push_back(ToPoint(c, 1).v);
    std::vector<uint8_t> indices(image.pixels.size());
    std::map<std::array<uint8_t, 4>, uint8_t> chosen;
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const auto& p = image.pixels[i];
        auto [it, fresh] = chosen.try_emplace(p, 0);
        if (fresh) {
            // A clear pixel must stay clear, whatever colour the nearest entry would have.
            it->second = p[3] == 0 && anyClear ? 0 : static_cast<uint8_t>(Nearest(targets, ToPoint(p, 1).v));
        }
        indices[i] = it->second;
    }
    WritePalettePng(out, image, palette, indices);
    return 0;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) Fail(path + ": cannot read");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The picture's size, from the header every PNG starts with.
std::pair<uint32_t, uint32_t> PngSize(const std::string& bytes, const std::string& path) {
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) Fail(path + ": not a PNG");
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

void WriteArray(std::ostream& out, const std::string& name, const std::string& bytes) {
    out << "alignas(8) const uint8_t " << name << "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        out << (i % 20 == 0 ? "\n    " : " ") << static_cast<unsigned>(static_cast<uint8_t>(bytes[i]))
            << ',';
    }
    out << "\n};\n";
}

int Embed(const std::string& outPath, int argc, char** argv) {
    if (argc % 6 != 0) Fail("embed wants KIND ID HOTX HOTY PNG1X PNG2X for every picture");
    std::ostringstream arrays, table;
    for (int i = 0; i < argc; i += 6) {
        const std::string kind = argv[i];
        const char* kindName = kind == "icon" ? "Icon" : kind == "bitmap" ? "Bitmap" : kind == "cursor" ? "Cursor" : nullptr;
        if (!kindName) Fail("unknown kind " + kind);
        const std::string id = argv[i + 1];
        const std::string one = ReadBytes(argv[i + 4]), two = ReadBytes(argv[i + 5]);
        const auto [w, h] = PngSize(one, argv[i + 4]);
        const auto [w2, h2] = PngSize(two, argv[i + 5]);
        if (w2 != 2 * w || h2 != 2 * h) Fail(std::string(argv[i + 5]) + ": not twice the size of the 1x picture");
        const std::string name = "k" + std::string(kindName) + id;
        WriteArray(arrays, name, one);
        WriteArray(arrays, name + "x2", two);
        table << "    {ResourceKind::" << kindName << ", " << id << ", " << w << ", " << h << ", " << name
              << ", sizeof " << name << ", " << name << "x2, sizeof " << name << "x2, " << argv[i + 2] << ", "
              << argv[i + 3] << "},\n";
    }
    std::ostringstream text;
    text << "// Made by artpack from datasource/ui/artwork; edit the SVG sources, not this file.\n"
            "#include \"datasource/ui/artwork.h\"\n\n#include <cstdint>\n#include <iterator>\n\nnamespace lumo {\n\n"
            "using platform::ResourceKind;\n\nnamespace {\n\n"
         << arrays.str() << "\n}  // namespace\n\nconst platform::ImageResource kArtwork[] = {\n"
         << table.str() << "};\nconst size_t kArtworkCount = std::size(kArtwork);\n\n}  // namespace lumo\n";
    // Rewritten only when it changes, so that touching a source without changing a picture does not
    // recompile the table.
    std::ifstream existing(outPath, std::ios::binary);
    if (existing) {
        std::ostringstream old;
        old << existing.rdbuf();
        if (old.str() == text.str()) return 0;
    }
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    out << text.str();
    if (!out) Fail(outPath + ": cannot write");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "reduce") == 0) {
        const bool hard = argc >= 6 && std::strcmp(argv[5], "--hard-alpha") == 0;
        return Reduce(argv[2], argv[3], std::stoul(argv[4]), hard);
    }
    if (argc >= 3 && std::strcmp(argv[1], "embed") == 0) return Embed(argv[2], argc - 3, argv + 3);
    std::fprintf(stderr,
        "usage: artpack reduce IN.png OUT.png COLOURS [--hard-alpha]\n"
        "       artpack embed OUT.cpp KIND ID HOTX HOTY PNG1X PNG2X ...\n");
    return 2;
}
