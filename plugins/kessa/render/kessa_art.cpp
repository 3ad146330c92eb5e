// kessa-art OUTDIR [--asm FILE]: renders Kessa's picture set and writes one PNG per picture
// ("<control>.<role>.png"). With --asm it also writes an assembler file that builds the PNGs
// and an index of them into the plug-in.
#include "art_set.h"
#include "png_io.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// The index is an array of {name, data, size} records ending in a null name, read by
// KessaArt.cpp; every symbol stays hidden inside the plug-in.
bool WriteAsm(const std::filesystem::path& file, const std::filesystem::path& dir,
              const std::map<std::string, kessa::render::TBitmap>& pictures) {
    std::ofstream out(file);
    out << "\t.section .data.rel.ro,\"aw\"\n\t.balign 16\n\t.globl kessa_art_index\n\t.hidden "
           "kessa_art_index\n"
           "kessa_art_index:\n";
    int i = 0;
    for (std::size_t k = 0; k < pictures.size(); ++k, ++i)
        out << "\t.dc.a .Lname" << i << ", .Ldata" << i << ", .Lend" << i << " - .Ldata" << i << "\n";
    out << "\t.dc.a 0, 0, 0\n\t.section .rodata\n";
    i = 0;
    for (const auto& [name, picture] : pictures) {
        const std::string path = std::filesystem::absolute(dir / (name + ".png")).string();
        if (path.find('"') != std::string::npos || path.find('\\') != std::string::npos) return false;
        out << ".Lname" << i << ":\n\t.asciz \"" << name << "\"\n\t.balign 16\n.Ldata" << i
            << ":\n\t.incbin \"" << path << "\"\n.Lend" << i << ":\n";
        ++i;
    }
    out << "\t.section .note.GNU-stack,\"\",@progbits\n";
    return bool(out);
}

} // namespace

int main(int argc, char** argv) {
    const bool asmWanted = argc == 4 && std::strcmp(argv[2], "--asm") == 0;
    if ((argc != 2 && !asmWanted) || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: kessa-art OUTDIR [--asm FILE]\n");
        return argc == 2 ? 0 : 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "kessa-art: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    // The renderer's big images come and go many times: keep them in the heap instead of
    // mapping fresh pages for each (page faults were a third of the run).
    mallopt(M_MMAP_MAX, 0); // no separate mappings: freed images stay in the heap
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);
    mallopt(M_ARENA_MAX, 1); // threads' own arenas would map and unmap their images again
    const auto start = std::chrono::steady_clock::now();
    std::map<std::string, kessa::render::TBitmap> pictures;
    if (!kessa::render::RenderKessaArtSet(pictures)) return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& [name, picture] : pictures) {
        const auto path = dir / (name + ".png");
        if (!kessa::render::SavePng(picture, path)) {
            std::fprintf(stderr, "kessa-art: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    if (asmWanted && !WriteAsm(argv[3], dir, pictures)) {
        std::fprintf(stderr, "kessa-art: cannot write %s\n", argv[3]);
        return 1;
    }
    std::fprintf(stderr, "kessa-art: %zu pictures in %.2f s\n", pictures.size(), seconds);
    return 0;
}
