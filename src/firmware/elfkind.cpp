// SPDX-License-Identifier: MIT
#include "firmware/elfkind.h"

namespace firmware::elf {

// Turns the numbers of a parsed ELF header into the words of a refusal, and decides which headers
// are worth reading further. parseElf() first asks mayBeFirmware(), which needs the header alone,
// and on a no passes leniently read traits to notFirmware() for the reason. On a yes it calls
// notFirmware() again with the traits from the strict tables, and an empty string lets the file
// through. A machine number without a case of its own is shown in decimal.
std::string machineText(unsigned machine)
{
    switch (machine) {
    case kMachineAvr:
        return "AVR";
    case kMachineArm:
        return "32-bit ARM";
    case kMachineNone:
        return "no particular machine (EM_NONE)";
    case kMachineX86_64:
        return "x86-64 computers";
    case kMachine386:
        return "32-bit x86 computers";
    case kMachineAarch64:
        return "64-bit ARM (AArch64) computers";
    case kMachineRiscv:
        return "RISC-V";
    case kMachinePpc:
        return "PowerPC";
    case kMachinePpc64:
        return "64-bit PowerPC computers";
    case kMachineS390:
        return "IBM Z computers";
    case kMachineMips:
        return "MIPS";
    case kMachineSparcV9:
        return "64-bit SPARC computers";
    default:
        return "ELF machine " + std::to_string(machine);
    }
}

// Whatever fails here must get a non-empty text from notFirmware(): parseElf() returns that text
// as its error without testing it.
bool mayBeFirmware(const Header &header)
{
    return !header.is64 && header.type == kTypeExec &&
           (header.machine == kMachineAvr || header.machine == kMachineArm);
}

std::string notFirmware(const Header &header, const Traits &traits)
{
    const bool board = header.machine == kMachineAvr || header.machine == kMachineArm;
    std::string kind;
    // Appended for AVR and ARM files only, and left empty for a core dump or an unknown type.
    std::string advice;
    switch (header.type) {
    case kTypeExec:
        kind = "a program";
        break;
    case kTypeDyn:
        // A position-independent program names its interpreter, or, linked -static-pie, says
        // so in its dynamic section; a shared library does neither.
        kind = traits.interpreter || traits.pie ? "a program" : "a shared library";
        advice = ": link it as an executable at fixed addresses (ET_EXEC)";
        break;
    case kTypeRel:
        kind = "an object file";
        advice = ": link it into an executable first";
        break;
    case kTypeCore:
        kind = "a core dump";
        break;
    default:
        kind = "an ELF file of type " + std::to_string(header.type);
        break;
    }
    const std::string what = kind + " for " + machineText(header.machine);
    // Tested before type and class, so an x86-64 shared library is called a file for another
    // machine and gets no linking advice.
    if (!board)
        return what + ", not firmware for the board (an AVR or 32-bit ARM executable)";
    if (header.type != kTypeExec)
        return what + ", not firmware for the board" + advice;
    if (header.is64)
        return "a 64-bit ELF file for " + machineText(header.machine) +
               ": AVR and ARM files are 32-bit (ELFCLASS32)";
    // Only a 32-bit ET_EXEC file for AVR or ARM gets this far, so `what` starts with "a program"
    // here.
    if (traits.interpreter)
        return what + " that runs under an operating system (it names a program interpreter, "
                      "PT_INTERP), not firmware for the board";
    if (traits.dynamic)
        return what + " that is linked dynamically (it has a dynamic section), not firmware "
                      "for the board";
    return {};
}

} // namespace firmware::elf
