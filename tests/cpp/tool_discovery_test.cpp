// Search paths, Homebrew detection and the choice of a Python interpreter.
#include "core/app_paths.h"
#include "core/limits.h"
#include "runtimes/tool_discovery.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace fs = std::filesystem;

namespace {

// The probes' standard time limit.
const std::chrono::milliseconds kProbe = ToolLimits{}.probe;

struct PathCase {
    const char *label;
    std::optional<std::string> path;
    std::optional<std::string> home;
    std::vector<std::string> nvm_entries;  // created under a temp home when non-empty
    std::string expected;                  // "{HOME}" stands for the home used
};

// Replaces each "{HOME}" with `home`; 6 is the length of "{HOME}". The search restarts from the
// front after each replacement. For example, "{HOME}/.volta/bin" with home "/tmp/q" becomes
// "/tmp/q/.volta/bin".
std::string expand(std::string s, const std::string &home) {
    for (std::size_t p; (p = s.find("{HOME}")) != std::string::npos;) s.replace(p, 6, home);
    return s;
}

}  // namespace

// Each row sets up a PATH and a HOME and compares the result of `extended_path`. The rows show the
// order of the prefix. It is fnm, then volta, then /opt/homebrew/bin and /usr/local/bin, then the
// newest nvm bin, then the original PATH. A folder already in PATH is not added again but keeps
// its place. Matching is by whole component, so "/usr/local/bin2" does not count as
// /usr/local/bin. An unset HOME acts as an empty one, which gives "/.fnm/...".
TEST(ExtendedPath, Table) {
    const std::vector<PathCase> cases = {
        {"plain", "/usr/bin:/bin", "/Users/a", {},
         "/Users/a/.fnm/aliases/default/bin:/Users/a/.volta/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"},
        {"homebrew already there", "/opt/homebrew/bin:/usr/bin", "/Users/a", {},
         "/Users/a/.fnm/aliases/default/bin:/Users/a/.volta/bin:/usr/local/bin:/opt/homebrew/bin:/usr/bin"},
        {"substring test", "/usr/local/bin2", "/Users/a", {},
         "/Users/a/.fnm/aliases/default/bin:/Users/a/.volta/bin:/opt/homebrew/bin:/usr/local/bin2"},
        // Mended: no empty component (the working directory) when PATH is unset.
        {"PATH unset", std::nullopt, "/Users/a", {},
         "/Users/a/.fnm/aliases/default/bin:/Users/a/.volta/bin:/opt/homebrew/bin:/usr/local/bin"},
        {"PATH empty", "", "/Users/a", {},
         "/Users/a/.fnm/aliases/default/bin:/Users/a/.volta/bin:/opt/homebrew/bin:/usr/local/bin"},
        {"HOME unset", "/usr/bin", std::nullopt, {},
         "/.fnm/aliases/default/bin:/.volta/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin"},
        // Mended: the newest nvm version by number, not by bytes.
        {"nvm by version", "/usr/bin", "", {"18.19.0", "20.11.1", "9.0.0"},
         "{HOME}/.fnm/aliases/default/bin:{HOME}/.volta/bin:/opt/homebrew/bin:/usr/local/bin:"
         "{HOME}/.nvm/versions/node/20.11.1/bin:/usr/bin"},
        {"nvm with v prefix", "/usr/bin", "", {"v9.11.2", "v20.10.0", "v18.19.0"},
         "{HOME}/.fnm/aliases/default/bin:{HOME}/.volta/bin:/opt/homebrew/bin:/usr/local/bin:"
         "{HOME}/.nvm/versions/node/v20.10.0/bin:/usr/bin"},
        {"nvm only, PATH unset", std::nullopt, "", {"v20.0.0"},
         "{HOME}/.fnm/aliases/default/bin:{HOME}/.volta/bin:/opt/homebrew/bin:/usr/local/bin:"
         "{HOME}/.nvm/versions/node/v20.0.0/bin"},
    };
    // Each row gets its own temporary directory, so nvm folders made for one row never show up in
    // another.
    for (const auto &c : cases) {
        QTemporaryDir tmp;
        std::optional<std::string> home = c.home;
        // The nvm folders must exist on disk, so these rows swap their home for the temporary
        // directory. That is why they give "" as home and write "{HOME}" in the expected text.
        if (!c.nvm_entries.empty()) {
            home = tmp.path().toStdString();
            for (const auto &e : c.nvm_entries) fs::create_directories(fs::path(*home) / ".nvm/versions/node" / e / "bin");
        }
        // The home goes in twice: as the optional value and as a plain string that is empty when
        // unset.
        PathInputs in{c.path, home, home.value_or("")};
        EXPECT_EQ(extended_path(in), expand(c.expected, home.value_or(""))) << c.label;
    }
}

// The no-argument overload reads HOME and PATH from the process environment, which ScopedEnv sets
// here to a temporary home and a short PATH.
TEST(ExtendedPath, ReadsTheRealEnvironment) {
    QTemporaryDir tmp;
    ScopedEnv home("HOME", tmp.path().toStdString());
    ScopedEnv path("PATH", std::string("/usr/bin:/bin"));
    const std::string h = tmp.path().toStdString();
    EXPECT_EQ(extended_path(),
              h + "/.fnm/aliases/default/bin:" + h + "/.volta/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
    EXPECT_EQ(home_dir(), QString::fromStdString(h));
}

// `python_extended_path` puts ~/.local/bin, ~/.pyenv/shims, ~/anaconda3/bin and ~/miniconda3/bin
// in front of whatever `extended_path` gives for the same inputs.
TEST(PythonExtendedPath, PutsThePythonFoldersFirst) {
    PathInputs in{std::string("/usr/bin:/bin"), std::string("/Users/a"), "/Users/a"};
    EXPECT_EQ(python_extended_path(in),
              "/Users/a/.local/bin:/Users/a/.pyenv/shims:/Users/a/anaconda3/bin:/Users/a/miniconda3/bin:" +
                  extended_path(in));
    // When ~/.pyenv/shims is already on PATH, it is left out of the Python prefix. So the prefix
    // never has shims followed directly by anaconda3.
    PathInputs pyenv{std::string("/Users/a/.pyenv/shims:/usr/bin"), std::string("/Users/a"), "/Users/a"};
    EXPECT_EQ(python_extended_path(pyenv).find("/Users/a/.pyenv/shims:/Users/a/anaconda3"), std::string::npos);
}

// Versions compare by number and ignore a leading "v", so 20.10.0 beats 18.19.0 and 9.11.2 even
// though "9" sorts after "2" by bytes. An entry that is not a version, such as "notes.txt", loses
// to one that is. With no version at all, "b" is chosen over "a". An empty list gives nullopt.
TEST(NvmChoice, Table) {
    using V = std::vector<std::string>;
    EXPECT_EQ(newest_nvm_entry(V{}), std::nullopt);
    EXPECT_EQ(newest_nvm_entry(V{"9.11.2", "20.10.0", "18.19.0"}), "20.10.0");
    EXPECT_EQ(newest_nvm_entry(V{"v20.9.0", "v20.10.0"}), "v20.10.0");
    EXPECT_EQ(newest_nvm_entry(V{"notes.txt", "v16.0.0"}), "v16.0.0");
    EXPECT_EQ(newest_nvm_entry(V{"b", "a"}), "b");
}

// `python_version_text` drops the "Python " word and the surrounding white space.
// `python_version_qualifies` accepts 3.10 and up, or any major above 3. A bare "3", a non-numeric
// part, or an empty string does not qualify, and neither does 3.9.6.
TEST(PythonVersion, Table) {
    struct C { const char *out; const char *text; bool qualifies; };
    for (const auto &c : std::vector<C>{
             {"Python 3.9.6\n", "3.9.6", false},
             {"Python 3.10.0\n", "3.10.0", true},
             {"3.12", "3.12", true},
             {"Python 4.0", "4.0", true},
             {"Python 3", "3", false},
             {"  Python 3.11.7  \n", "3.11.7", true},
             {"Python +3.+10", "+3.+10", true},
             {"Python 3.x.1", "3.x.1", false},
             {"", "", false},
         }) {
        EXPECT_EQ(python_version_text(c.out), c.text) << c.out;
        EXPECT_EQ(python_version_qualifies(python_version_text(c.out)), c.qualifies) << c.out;
    }
}

// Each test gets a temporary folder of small shell scripts that stand in for interpreters and
// tools. The same folder is passed as the search path.
class FakeTools : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    fs::path dir() const { return tmp.path().toStdString(); }
    // An interpreter printing `out` on --version and exiting with `code`.
    std::string tool(const std::string &name, const std::string &out, int code = 0) {
        fs::path p = dir() / name;
        // `out` goes inside a single-quoted printf format. So "\\n" in the C++ source reaches the
        // script as backslash-n, which printf turns into a newline.
        write_file(p, "#!/bin/sh\nprintf '" + out + "'\nexit " + std::to_string(code) + "\n", true);
        return p.string();
    }
};

// Candidates are tried in list order. The missing file is skipped. py-broken prints 3.13.0 but
// exits 1, so it is rejected. py39 is too old. py310 is the first that qualifies and wins before
// py312 and the bare name are reached.
TEST_F(FakeTools, FindBestPythonTakesTheFirstQualifyingCandidate) {
    std::vector<std::string> candidates = {
        (dir() / "missing3.13").string(),
        tool("py-broken", "Python 3.13.0\n", 1),
        tool("py39", "Python 3.9.6\\n"),
        tool("py310", "Python 3.10.0\n"),
        tool("py312", "3.12"),
        "python3",
    };
    auto found = find_best_python(dir().string(), kProbe, candidates);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, (dir() / "py310").string());
    EXPECT_EQ(found->version, "3.10.0");

    auto four = find_best_python(dir().string(), kProbe, {tool("py4", "Python 4.0\n")});
    ASSERT_TRUE(four);
    EXPECT_EQ(four->version, "4.0");

    // Neither the too-old script nor the missing path qualifies, so the result is empty.
    EXPECT_FALSE(find_best_python(dir().string(), kProbe, {candidates[2], candidates[0]}));
}

// A bare "python3" is looked up with the `which` found in the given folder. If `which` prints
// nothing, the bare name is kept as the path. If it prints several lines, only the first is used.
// If it exits non-zero, its output is ignored and the bare name stays.
TEST_F(FakeTools, BarePython3IsResolvedWithWhichOnTheGivenPath) {
    tool("python3", "Python 3.12.4\n");
    tool("which", "");  // prints nothing
    auto bare = find_best_python(dir().string(), kProbe, {"python3"});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->path, "python3");
    EXPECT_EQ(bare->version, "3.12.4");

    tool("which", "/somewhere/bin/python3\\n/other/python3\\n");
    auto located = find_best_python(dir().string(), kProbe, {"python3"});
    ASSERT_TRUE(located);
    EXPECT_EQ(located->path, "/somewhere/bin/python3");

    tool("which", "/x/python3", 1);  // failing which: the bare name
    EXPECT_EQ(find_best_python(dir().string(), kProbe, {"python3"})->path, "python3");

    // The default list ends with the bare name, found on the given path.
    auto dflt = find_best_python(dir().string(), kProbe);
    ASSERT_TRUE(dflt);
    EXPECT_EQ(default_python_candidates().back(), "python3");
}

// Detection needs a brew that is on the given path and exits 0. A brew that exits 1 counts as
// absent whatever it prints.
TEST_F(FakeTools, HasHomebrew) {
    EXPECT_FALSE(has_homebrew(dir().string(), kProbe));  // not on the path
    tool("brew", "Homebrew 4.2.0\n");
    EXPECT_TRUE(has_homebrew(dir().string(), kProbe));
    tool("brew", "broken", 1);
    EXPECT_FALSE(has_homebrew(dir().string(), kProbe));
}
