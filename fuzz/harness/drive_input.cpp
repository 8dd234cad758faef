#include "fuzz/harness/drive_input.h"

#include "fuzz/harness/fixtures.h"
#include "fuzz/harness/image_oracle.h"

#include <array>

namespace fuzz {

namespace {

// One of the images the input chooses from, made and predicted once.
struct ImageChoice {
    MemFile file;
    bool own = false;
    bool sound = false; // the download must succeed
    ImageFacts facts;
};

ImageChoice make_choice(std::vector<uint8_t> bytes, bool own, bool sound) {
    ImageChoice choice;
    choice.file.bytes = std::move(bytes);
    choice.own = own;
    choice.sound = sound;
    MemFileSystem files;
    const char *path = own ? kProgramPath : kFirmwareFile;
    files.add(path, choice.file);
    choice.facts = predict_download(files, path, own, discovery_buffer()).facts;
    // The executable's search may see other INQUIRY data: only the sums count.
    choice.facts.last_bank_forbidden = false;
    return choice;
}

const std::array<ImageChoice, 5> &image_choices() {
    static const std::array<ImageChoice, 5> choices = {
        make_choice(executable_file(), true, true),
        // wrong checksum digits: bank 0xFF must never go
        make_choice(executable_file("0BAD"), true, false),
        make_choice(sealed_firmware_file("AB2C ", 100000), false, true),
        make_choice(sealed_firmware_file("    x"), false, true), // port mode
        make_choice(sealed_firmware_file("AB2C ", 300000), false, true),
    };
    return choices;
}

// The controllers' masks, the processor's acknowledge and a spurious vector.
void read_controllers(Script &script, RunSetup &setup) {
    if (script.choice(2) == 1) {
        setup.machine.master_mask = script.byte();
        setup.machine.slave_mask = script.byte();
    }
    // The processor and the controllers as a real PC has them: no run may
    // fail for these.
    switch (script.variant(4)) {
    case 1: // INTR seen, acknowledged some operations later
        setup.machine.inta_delay_ops = 1 + script.byte() % 16;
        break;
    case 2: // one spurious vector, of the slave's line or the master's
    case 3:
        setup.machine.spurious_irq = script.byte() & 1 ? 15 : 7;
        setup.machine.spurious_at_us = emupc::Micros{script.word()} * 100;
        if (script.byte() & 1)
            setup.machine.inta_delay_ops = 1 + script.byte() % 16;
        break;
    default:
        break;
    }
}

// The image, and what a run with sound answers must then complete.
void read_image(Script &script, RunSetup &setup, bool sound, unsigned drives) {
    const unsigned which = script.choice(5);
    const ImageChoice &image = image_choices()[which];
    const std::string path = image.own ? kProgramPath : kFirmwareFile;
    unsigned upgrades = drives;
    if (which == 3) { // port mode
        const unsigned port = script.byte() % 4;
        setup.args.push_back(std::to_string(port));
        sound = sound && (setup.hostile[port] || setup.planned[port]);
        upgrades = 1;
    }
    if (!image.own)
        setup.args.push_back(path);
    setup.files.add(path, image.file);
    setup.image = image.facts;
    // Every listed drive in turn, then the end of the input.
    setup.answers = "0\n1\n2\n3\n";
    if (sound && image.sound)
        setup.expect_upgrades = upgrades;
    script.forget_perturbation();
}

// The layout around the drives, whatever `place` puts at each position.
template <typename Place> void read_layout(Script &script, RunSetup &setup, Place place) {
    setup.machine.positions = {};
    unsigned positions = script.byte() & 0x0F;
    if (positions == 0)
        positions = 0x02; // the drive at the primary slave
    unsigned drives = 0;
    for (size_t p = 0; p < 4; ++p) {
        if (positions & (1u << p)) {
            place(p);
            ++drives;
        }
    }
    read_controllers(script, setup);
    read_image(script, setup, !script.perturbed(), drives);
}

} // namespace

void read_drive_layout(Script &script, RunSetup &setup) {
    read_layout(script, setup, [&](size_t p) {
        setup.hostile[p] = true;
        setup.identities[p] = draw_identity(script);
        setup.manners[p] = draw_manner(script);
    });
}

void read_plan_layout(Script &script, RunSetup &setup) {
    read_layout(script, setup, [&](size_t p) { setup.planned[p] = draw_planned_identity(script); });
}

RunResult run_input(const uint8_t *data, size_t size,
                    void (*read_layout)(Script &script, RunSetup &setup)) {
    Script script(data, size);
    RunSetup setup;
    read_layout(script, setup);
    return run_utility(setup, script);
}

} // namespace fuzz
