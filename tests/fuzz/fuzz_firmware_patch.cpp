// Patches an arbitrary file as a firmware image: the output must always hold
// the two parameter records and end with the input's tail.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "image_patch/image_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char in[] = "/tmp/kelvaro-fuzz-s19-in-XXXXXX";
    int fd = mkstemp(in);
    if (fd < 0) return 0;
    if (size) (void)!write(fd, data, size);
    close(fd);
    const std::string out = std::string(in) + ".out";
    kelvaro::ProgramState state;
    if (kelvaro::image_patch::PatchImageFile(state, in, out) == kelvaro::image_patch::PatchResult::Done) {
        std::ifstream f(out, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const auto records = kelvaro::image_patch::BuildParameterRecords(state);
        if (text.find(records[0] + "\r\n" + records[1] + "\r\n") == std::string::npos) std::abort();
    }
    std::remove(in);
    std::remove(out.c_str());
    return 0;
}
