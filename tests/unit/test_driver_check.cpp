/*
 * Tests the driver checks. checkDriverPackage walks the uninstall key's subkeys through a
 * RegistryView and returns nothing when an acceptable package is found, else a message. The fake
 * registry counts opens and closes, so each case also proves every opened key is closed.
 * linuxDriverState reads module information under three roots built in a temporary folder, and
 * checkLinuxDriver gives a message only for Missing.
 */
#include <gtest/gtest.h>

#include <map>

#include "TempDir.h"
#include "app/DriverCheck.h"
#include "res/Strings.h"

using namespace qmx;

namespace {

// Keys by full path, each with its values; subkeys of the uninstall key in order.
class FakeRegistry : public RegistryView {
public:
    // When false, the uninstall key itself fails to open, which must give kRegistryFailed.
    bool uninstallOpens = true;
    std::vector<std::string> subkeys;
    std::map<std::string, std::map<std::string, std::string>> values;
    // These full paths refuse to open even when values are stored for them.
    std::set<std::string> unopenable;
    int openCount = 0;
    int closeCount = 0;

    // A handle is an index into opened_, so value() finds the path from the handle. A subkey path
    // with no stored values cannot open, which is how a bare "Ghost" subkey fails.
    int open(const std::string& path) override
    {
        if (path == kUninstallKey) {
            if (!uninstallOpens)
                return -1;
        } else if (unopenable.count(path) || !values.count(path)) {
            return -1;
        }
        ++openCount;
        opened_.push_back(path);
        return static_cast<int>(opened_.size() - 1);
    }
    // The handle is ignored, and subkeys come back in insertion order. An out-of-range index
    // returns nullopt, which ends enumeration.
    std::optional<std::string> subkey(int, int index) override
    {
        if (index < 0 || index >= static_cast<int>(subkeys.size()))
            return std::nullopt;
        return subkeys[static_cast<std::size_t>(index)];
    }
    std::optional<std::string> value(int key, const std::string& name) override
    {
        // operator[] gives an empty map for a path with no stored values, so any lookup there
        // returns nullopt.
        const auto& v = values[opened_[static_cast<std::size_t>(key)]];
        const auto it = v.find(name);
        if (it == v.end())
            return std::nullopt;
        return it->second;
    }
    void close(int) override { ++closeCount; }

    // This stores the values under the same "<uninstall key>\<name>" path that open() will be
    // given.
    void add(const std::string& name, std::map<std::string, std::string> v)
    {
        subkeys.push_back(name);
        values[std::string(kUninstallKey) + "\\" + name] = std::move(v);
    }

private:
    std::vector<std::string> opened_;
};

// The cases show a subkey counts as the old package only when it starts, case-sensitively, with
// this name's first twelve characters, the second "&" included.
const std::string kOld = "NVCOMM&1B78&0100";

} // namespace

// Old version 6.5.3 passes. Versions 6.6.0, a missing version and a 300-digit version all ask for
// the latest driver. The old package is judged first: with the new one present, old 1.0 still
// gives kLatestDriver.
TEST(DriverPackage, Cases)
{
    struct Case {
        const char* name;
        std::function<void(FakeRegistry&)> setUp;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"old package at 6.5.3",
         [](FakeRegistry& r) {
             r.add(kOld, {{"Version", "6.5.3"}});
         },
         std::nullopt},
        {"old package at 6.6.0",
         [](FakeRegistry& r) {
             r.add(kOld, {{"Version", "6.6.0"}});
         },
         str::kLatestDriver},
        {"old package without version", [](FakeRegistry& r) { r.add(kOld, {}); }, str::kLatestDriver},
        {"old package version too long",
         [](FakeRegistry& r) {
             r.add(kOld, {{"Version", std::string(300, '6')}});
         },
         str::kLatestDriver},
        {"old package judged even with new one",
         [](FakeRegistry& r) {
             r.add("Other", {{"DisplayName", kNewPackageName}});
             r.add(kOld, {{"Version", "1.0"}});
         },
         str::kLatestDriver},
        {"old package key unopenable",
         [](FakeRegistry& r) {
             r.add(kOld, {{"Version", "6.5.3"}});
             r.unopenable.insert(std::string(kUninstallKey) + "\\" + kOld);
         },
         str::kDriverNotInstalled},
        {"eleven characters are not the old package",
         [](FakeRegistry& r) {
             r.add("NVCOMM&1B78", {{"Version", "6.5.3"}});
         },
         str::kDriverNotInstalled},
        {"prefix is case-sensitive",
         [](FakeRegistry& r) {
             r.add("nvcomm&1b78&x", {{"Version", "6.5.3"}});
         },
         str::kDriverNotInstalled},
        {"new package by display name",
         [](FakeRegistry& r) {
             r.add("A", {{"DisplayName", "Something"}});
             r.add("B", {{"DisplayName", kNewPackageName}});
         },
         std::nullopt},
        {"display name with one blank does not match",
         [](FakeRegistry& r) {
             // Only an exact display-name match counts.
             r.add("B", {{"DisplayName", "Windows Driver Package - Nortavisk (silabenm) Ports (10/05/2012 6.6.0.0)"}});
         },
         str::kDriverNotInstalled},
        {"unopenable and nameless keys are passed over",
         [](FakeRegistry& r) {
             // "Ghost" has no stored values, so it cannot open, and "NoName" lacks a display name;
             // both are skipped.
             r.subkeys.push_back("Ghost");
             r.add("NoName", {});
             r.add("B", {{"DisplayName", kNewPackageName}});
         },
         std::nullopt},
        {"nothing installed", [](FakeRegistry&) {}, str::kDriverNotInstalled},
        {"uninstall key unopenable", [](FakeRegistry& r) { r.uninstallOpens = false; }, str::kRegistryFailed},
    };
    for (const Case& c : cases) {
        FakeRegistry r;
        c.setUp(r);
        EXPECT_EQ(checkDriverPackage(r), c.expected) << c.name;
        EXPECT_EQ(r.openCount, r.closeCount) << c.name << ": every opened key is closed";
    }
}

// A loaded module, a registered bus driver, a modules.builtin line or a modules.dep entry (a
// compressed suffix is allowed) means Present. Lists without the exact module mean Missing, and
// nothing readable means Unknown.
TEST(LinuxDriver, ModuleInformation)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // relative path, content
        DriverState expected;
    };
    const Case cases[] = {
        {"loaded", {{"sys/module/cp210x/refcnt", "0"}}, DriverState::Present},
        {"registered usb-serial driver", {{"bus/drivers/cp210x/bind", ""}}, DriverState::Present},
        {"built in", {{"lib/modules.builtin", "kernel/drivers/usb/serial/cp210x.ko\n"}}, DriverState::Present},
        {"module available",
         {{"lib/modules.dep", "kernel/drivers/usb/serial/cp210x.ko.xz: kernel/drivers/usb/serial/usbserial.ko.xz\n"}},
         DriverState::Present},
        {"lists without cp210x",
         {{"lib/modules.dep", "kernel/drivers/usb/serial/ftdi_sio.ko: x\n"}, {"lib/modules.builtin", "kernel/a.ko\n"}},
         DriverState::Missing},
        {"a similar name is not it",
         {{"lib/modules.dep", "kernel/cp210xx.ko:\nkernel/notcp210x.ko:\n"}},
         DriverState::Missing},
        {"nothing readable", {}, DriverState::Unknown},
    };
    for (const Case& c : cases) {
        TempDir root;
        for (const auto& [rel, content] : c.files) {
            // Parent folders are made first so that nested relative paths can be written.
            std::filesystem::create_directories(std::filesystem::path(root.file(rel)).parent_path());
            root.write(rel, content);
        }
        ModuleInfoPaths paths{root.file("sys/module"), root.file("bus/drivers"), root.file("lib")};
        EXPECT_EQ(linuxDriverState(paths), c.expected) << c.name;
        // Only Missing produces a message; Unknown passes silently.
        EXPECT_EQ(checkLinuxDriver(paths).has_value(), c.expected == DriverState::Missing) << c.name;
    }
}
