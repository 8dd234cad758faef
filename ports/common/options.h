// The command line's options as users of GNU and of DOS or Windows type
// them, read from one table per program: "--name", "--name=VALUE" or
// "--name VALUE", "-x" and "-x VALUE", exact other spellings ("/?"), and
// "--" that ends them. Freestanding like the rest of this folder (no heap),
// so that any program, the DOS one too, may read its line with it; the help
// rows come from the same table, so that every program's help has one
// layout.
#pragma once

#include "../../platform/platform.h"

namespace options {

constexpr unsigned SPELLINGS = 4;

struct Option {
    const char *name;             // the long name without "--"; null for none
    char letter;                  // the short letter, 0 for none
    const char *value;            // the name of its value ("FILE"); null when it takes none
    const char *help;             // what it does, one line
    const char *other[SPELLINGS]; // exact words that also mean it ("/?"); unused null
};

enum class Kind {
    option,          // `option` given, with `value` when it takes one
    operand,         // `word` is no option
    unknown,         // `word` looks like an option the table lacks
    missing_value,   // `option` given without its value
    unexpected_value // `option` given "--name=VALUE" but takes none
};

struct Step {
    Kind kind = Kind::operand;
    const Option *option = nullptr;
    const char *value = nullptr;
    const char *word = nullptr; // the word read
};

// Reads argv[1..argc-1], options anywhere among the operands until "--";
// a lone "-" is an operand.
class Reader {
  public:
    Reader(int argc, char *const *argv, const Option *table, unsigned count);
    // The next step; false once every word is read.
    bool next(Step &step);

  private:
    const Option *by_name(const char *word, unsigned length) const;
    const Option *by_letter(char letter) const;
    const Option *by_spelling(const char *word) const;

    int argc_;
    char *const *argv_;
    const Option *table_;
    unsigned count_;
    int index_ = 1;
    bool ended_ = false;
};

// The help's row of one option, as "  -h, --help       what it does",
// written into `row` (at most `size` bytes with the zero); the option's
// column `column` wide.
void help_row(const Option &option, unsigned column, char *row, unsigned size);

} // namespace options
