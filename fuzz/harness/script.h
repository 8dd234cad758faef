// The fuzz input as a source of decisions. Every decision a hostile party
// makes takes the next byte; once the input is used up every answer is 0,
// which each decision point reads as "behave normally", so a short input
// perturbs the start of a run and a normal run follows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

class Script {
  public:
    Script() = default;
    Script(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }
    uint16_t word() {
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }
    // One of `variants` hostile choices, numbered 1 to variants - 1; 0 (and
    // every byte from `variants` up) is the normal behaviour, so that most
    // mutations keep a run going deep.
    unsigned choice(unsigned variants) {
        const unsigned b = byte();
        if (b >= variants)
            return 0;
        perturbed_ = perturbed_ || b != 0;
        return b;
    }
    // One of `variants` ways the standard allows, numbered as for choice();
    // none of them is hostile, so a sound run must still succeed with it.
    unsigned variant(unsigned variants) {
        const unsigned b = byte();
        return b < variants ? b : 0;
    }
    // Some choice so far was a hostile one.
    bool perturbed() const { return perturbed_; }
    void forget_perturbation() { perturbed_ = false; }
    bool exhausted() const { return used_ >= size_; }
    size_t used() const { return used_; }

  private:
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t used_ = 0;
    bool perturbed_ = false;
};

} // namespace fuzz
