// The option reader: one table, the words in order, the help rows.
#include "options.h"

namespace options {

namespace {

unsigned length_of(const char *text) {
    unsigned length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

bool same_start(const char *a, const char *b, unsigned length) {
    return platform::strncmp(a, b, length) == 0;
}

// Appends `text` to `row` at `*at`, always leaving room for the zero.
void put(char *row, unsigned size, unsigned *at, const char *text) {
    while (*text != '\0' && *at + 1 < size)
        row[(*at)++] = *text++;
    row[*at] = '\0';
}

} // namespace

Reader::Reader(int argc, char *const *argv, const Option *table, unsigned count)
    : argc_(argc), argv_(argv), table_(table), count_(count) {}

const Option *Reader::by_name(const char *word, unsigned length) const {
    for (unsigned i = 0; i < count_; ++i)
        if (table_[i].name != nullptr && length_of(table_[i].name) == length &&
            same_start(table_[i].name, word, length))
            return &table_[i];
    return nullptr;
}

const Option *Reader::by_letter(char letter) const {
    for (unsigned i = 0; i < count_; ++i)
        if (letter != 0 && table_[i].letter == letter)
            return &table_[i];
    return nullptr;
}

const Option *Reader::by_spelling(const char *word) const {
    for (unsigned i = 0; i < count_; ++i)
        for (const char *spelling : table_[i].other)
            if (spelling != nullptr && platform::strcmp(spelling, word) == 0)
                return &table_[i];
    return nullptr;
}

bool Reader::next(Step &step) {
    if (index_ >= argc_)
        return false;
    const char *word = argv_[index_++];
    step = Step{};
    step.word = word;
    if (ended_)
        return true;
    if (const Option *spelled = by_spelling(word)) {
        step.kind = Kind::option;
        step.option = spelled;
        return true;
    }
    if (word[0] != '-' || word[1] == '\0')
        return true;
    if (word[1] == '-' && word[2] == '\0') {
        ended_ = true;
        return next(step);
    }
    const Option *option = nullptr;
    const char *attached = nullptr;
    if (word[1] == '-') {
        const char *name = word + 2;
        unsigned length = 0;
        while (name[length] != '\0' && name[length] != '=')
            ++length;
        option = by_name(name, length);
        if (name[length] == '=')
            attached = name + length + 1;
    } else if (word[2] == '\0') {
        option = by_letter(word[1]);
    }
    if (option == nullptr) {
        step.kind = Kind::unknown;
        return true;
    }
    step.option = option;
    if (option->value == nullptr) {
        step.kind = attached != nullptr ? Kind::unexpected_value : Kind::option;
        return true;
    }
    if (attached == nullptr && index_ < argc_)
        attached = argv_[index_++];
    step.kind = attached != nullptr ? Kind::option : Kind::missing_value;
    step.value = attached;
    return true;
}

void help_row(const Option &option, unsigned column, char *row, unsigned size) {
    unsigned at = 0;
    row[0] = '\0';
    put(row, size, &at, "  ");
    if (option.letter != 0) {
        const char letter[] = {'-', option.letter, '\0'};
        put(row, size, &at, letter);
        put(row, size, &at, option.name != nullptr ? ", " : "");
    } else {
        put(row, size, &at, "    ");
    }
    if (option.name != nullptr) {
        put(row, size, &at, "--");
        put(row, size, &at, option.name);
    }
    if (option.value != nullptr) {
        put(row, size, &at, " ");
        put(row, size, &at, option.value);
    }
    do
        put(row, size, &at, " ");
    while (at < column && at + 1 < size);
    put(row, size, &at, option.help);
    const char *joint = " (also ";
    for (const char *spelling : option.other)
        if (spelling != nullptr) {
            put(row, size, &at, joint);
            put(row, size, &at, spelling);
            joint = ", ";
        }
    if (option.other[0] != nullptr)
        put(row, size, &at, ")");
}

} // namespace options
