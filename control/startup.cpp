// The command line, the choice of the image file and its identification.
#include "startup.h"

#include "../discovery/discovery.h"
#include "../ide/taskfile.h"
#include "../image/container.h"
#include "sequence.h"

namespace cdrw {

using namespace platform;

char initfile[INITFILE_SIZE];
int samefile;
int portknown;

uint8_t CHKSUM[5];
uint8_t AGID[6];

static char banner[100] = "CDRW Firmware Upgrade program (V5.0)";

constexpr uint32_t WORKING_BUFFER_SIZE = 40960;
constexpr uint32_t CHKSUM_DIGITS = 4;
constexpr uint32_t AGID_CHARACTERS = 5;

// The end of a run that would have sent the build's sample image to a
// drive that may be real: apart from every other end of every program.
constexpr int SAMPLE_REFUSED = 4;

void show_help(const char *filename) {
    printf("Usage:   %s [port_id] [filename]\n", filename);
    printf("port_id  => 0, primary master.\n");
    printf("            1, primary slave. \n");
    printf("            2, secondary master.\n");
    printf("            3, secondary slave. \n");
    printf("filename => firmware binary file.\n");
    exit(0);
}

// A path that does not fit initfile cannot be opened as it was given; it is
// reported like a file that cannot be opened, rather than cut short.
static void choose_file(const char *path) {
    size_t length = 0;
    while (path[length] != '\0')
        ++length;
    if (length >= INITFILE_SIZE) {
        printf("Open file: %s error", path);
        exit(0);
    }
    strcpy(initfile, path);
}

void start_up(int argc, char *argv[]) {
    clrscr();
    printf("%s\n", banner);

    const char *strptr = strrchr(argv[0], '\\');
    const char *program_name = strptr != nullptr ? strptr + 1 : argv[0];

    if (argc == 1) {
        choose_file(argv[0]);
        samefile = 1;
    } else if (argc == 2) {
        if (strcmp(argv[1], "/?") == 0 || strcmp(argv[1], "/h") == 0)
            show_help(program_name);
        choose_file(argv[1]);
        samefile = 0;
    } else if (argc == 3) {
        // Only the low 8 bits of the number count; one that names no
        // position of the probe table gets the usage text, before the
        // hardware is touched.
        const uint8_t position = static_cast<uint8_t>(atol(argv[1]));
        if (position >= POSITIONS)
            show_help(program_name);
        found_drive[0].drive_num = position;
        portknown = 1;
        upgrade_drives = 1;
        driveid = 0;
        choose_file(argv[2]);
        // The program named as the file is the image inside it, not a
        // firmware file that starts at its first byte.
        samefile = strcmp(argv[2], argv[0]) == 0 ? 1 : 0;
    } else {
        show_help(program_name);
    }

    rfd = open(initfile, OPEN_READ | OPEN_BINARY);
    if (rfd < 0) {
        printf("Open file: %s error", initfile);
        exit(0);
    }
    // The image the build puts inside for tests is no drive's firmware; it
    // is refused before any drive is looked for.
    if (samefile == 1 && reaches_real_drives() && image_is_sample()) {
        printf("The built-in image is only a sample: name a firmware file, or embed one.\n");
        close(rfd);
        exit(SAMPLE_REFUSED);
    }
}

void identify_image() {
    filesize = filelength(rfd);
    memsize = WORKING_BUFFER_SIZE;
    if (samefile == 1)
        FindEntryPoint();
    // Neither the seek nor the reads are tested: what no byte reaches stays
    // zero, and the checksum gate guards the download.
    lseek(rfd, static_cast<int32_t>(AGID_ptr), SEEK_FROM_START);
    read(rfd, CHKSUM, CHKSUM_DIGITS);
    CHKSUM[CHKSUM_DIGITS] = 0;
    read(rfd, AGID, AGID_CHARACTERS);
    AGID[AGID_CHARACTERS] = 0;
}

} // namespace cdrw
