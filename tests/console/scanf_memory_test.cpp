// The host's scanf on a word that does not end: its memory stays bounded.
// Its own executable, since it replaces the global allocation functions to
// see the largest request made while a word is read.
#include "platform/platform.h"
#include "ports/hosted/terminal_console_setup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace {

bool watching = false;
std::size_t largest_request = 0;

void *allocate(std::size_t size) {
    if (watching && size > largest_request)
        largest_request = size;
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace

void *operator new(std::size_t size) {
    if (void *p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) {
    return operator new(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return allocate(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return allocate(size);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// An answer of 8 MiB without white space (what </dev/zero gives, only
// shorter), then a short one: the long one is kept cut, the rest of it is
// consumed, and no allocation grows with it.
TEST(ScanfMemory, WordWithoutEndIsReadInBoundedMemory) {
    constexpr std::size_t LONG_WORD = 8u << 20;
    for (bool echo : {false, true}) {
        std::FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        const std::string chunk(4096, '7');
        for (std::size_t written = 0; written < LONG_WORD; written += chunk.size())
            std::fwrite(chunk.data(), 1, chunk.size(), file);
        std::fputs(" 2\n", file);
        std::rewind(file);

        host::ConsoleSetup setup;
        setup.input = file;
        setup.echo_input = echo;
        host::console_start(setup);
        char word[17];
        largest_request = 0;
        watching = true;
        const int first = platform::scanf(" %s", word, sizeof word);
        watching = false;
        EXPECT_EQ(first, 1);
        EXPECT_EQ(std::string(word), std::string(16, '7'));
        EXPECT_LT(largest_request, 64u * 1024) << "echo " << echo;
        ASSERT_EQ(platform::scanf(" %s", word, sizeof word), 1);
        EXPECT_EQ(std::string(word), "2");
        EXPECT_EQ(platform::scanf(" %s", word, sizeof word), platform::EOF_INPUT);
        host::console_start(host::ConsoleSetup{});
        std::fclose(file);
    }
}

} // namespace
