// OpenClaw workspace skills: name parsing, save, import, uninstall, and the
// refusal of names that would reach outside the skills folder.
#include "runtimes/openclaw_skills.h"
#include "support/command_call.h"
#include "support/agent_fakes.h"

#include <gtest/gtest.h>

namespace {

// Builds the per-user skills folder the commands work in, under the fake home; for example, home
// /h and the default "u1" give /h/.kestrum/openclaw/users/u1/workspace/skills.
QString skills_of(const AgentHome &h, const char *user = "u1") {
    return h.home + "/.kestrum/openclaw/users/" + user + "/workspace/skills";
}

}  // namespace

// One table row: the SKILL.md text, and the name parse_skill_name must return for it, or nullopt
// where no name can be read.
struct NameCase {
    const char *content;
    std::optional<std::string> name;
};

class SkillNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(SkillNames, ParseAsDeclared) {
    EXPECT_EQ(parse_skill_name(GetParam().content), GetParam().name) << GetParam().content;
}

// The rows show several rules. A frontmatter name wins, is trimmed, survives CRLF and keeps its
// quotes. Frontmatter without a name gives nullopt instead of falling back to a heading. Otherwise
// the first "# " heading, even indented, is lowercased with spaces turned to hyphens. "##" never
// counts. A leading space before "---" makes it plain text, so the heading is used.
INSTANTIATE_TEST_SUITE_P(
    Table, SkillNames,
    ::testing::Values(
        NameCase{"---\ndescription: d\nname:   My_Skill  \n---\nbody", "My_Skill"},
        NameCase{"---\r\nname: crlf-name\r\n---\r\n", "crlf-name"},
        NameCase{"---\ndescription: d\n---\n# Heading Name\n", std::nullopt},
        NameCase{"---\nname: \"quoted\"\n---", "\"quoted\""},
        NameCase{"# Weather Report\ntext", "weather-report"},
        NameCase{"intro\n  #   Spaced Title  \n# second", "spaced-title"},
        NameCase{"## Second Level\n", std::nullopt},
        NameCase{" ---\nname: x\n---\n# From Heading", "from-heading"},
        NameCase{"# Caf\xc3\xa9", "caf\xc3\xa9"},
        NameCase{"plain text", std::nullopt}));

// Letters of either case, digits, underscores and hyphens pass. Empty, space, slash, dot, quote
// and any byte above ASCII fail. So some names parse_skill_name returns, such as the quoted one,
// are still refused here.
TEST(SkillNames, AllowedCharacters) {
    for (const char *ok : {"a", "My_Skill", "weather-report", "A9"}) EXPECT_TRUE(is_valid_skill_name(ok)) << ok;
    for (const char *bad : {"", "caf\xc3\xa9", "a b", "a/b", "..", "a.b", "\"q\""})
        EXPECT_FALSE(is_valid_skill_name(bad)) << bad;
}

// The folder is named by the parsed name. A second save replaces only SKILL.md, and the log line
// quotes the full SKILL.md path.
TEST(SaveSkill, WritesAndReplacesKeepingOtherFiles) {
    AgentHome h;
    StdoutCapture out;
    const std::string first = "# Weather Report\nv1";
    CommandResult r = call_command("save_skill_md_local", {{"content", first}, {"userId", "u1"}});
    ASSERT_TRUE(r.ok()) << r.error();
    const QString dir = skills_of(h) + "/weather-report";
    EXPECT_EQ(read_text(dir + "/SKILL.md"), first);
    // Written between the two saves to prove the second save overwrites one file rather than
    // recreating the folder.
    write_text(dir + "/extra.txt", "keep");
    const std::string second = "# Weather Report\nv2";
    r = call_command("save_skill_md_local", {{"content", second}, {"userId", "u1"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_text(dir + "/SKILL.md"), second);
    EXPECT_EQ(read_text(dir + "/extra.txt"), "keep");
    EXPECT_NE(out.text().find("[Cmd] save_skill_md_local: saved 'weather-report' for user 'u1' at \"" +
                              (dir + "/SKILL.md").toStdString() + "\"\n"),
              std::string::npos)
        << out.text();
}

// "## x" yields no name, and "../evil" parses but fails the name check; each error text is matched
// exactly.
TEST(SaveSkill, RefusesUnparsableAndInvalidNames) {
    AgentHome h;
    CommandResult r = call_command("save_skill_md_local", {{"content", "## x"}, {"userId", "u1"}});
    EXPECT_EQ(r.error(), "Cannot parse skill name from SKILL.md. Include 'name:' in YAML frontmatter or use "
                       "'# skill-name' heading.");
    r = call_command("save_skill_md_local", {{"content", "---\nname: ../evil\n---"}, {"userId", "u1"}});
    EXPECT_EQ(r.error(), "Invalid skill name '../evil': must contain only lowercase letters, digits, and hyphens");
    // Neither refusal creates anything under .kestrum, so both checks run before any folder is
    // made.
    EXPECT_FALSE(QFileInfo::exists(h.home + "/.kestrum"));
}

// Import copies the whole tree, keeps file mode bits and returns the skill name as a JSON string.
TEST(ImportSkill, CopiesAFolderWithSubfoldersAndReplacesAnOlderCopy) {
    AgentHome h;
    const QString src = h.home + "/src/my-skill";
    write_text(src + "/SKILL.md", "# My Skill");
    write_text(src + "/scripts/run.sh", "echo hi");
    write_text(src + "/scripts/deep/data.txt", "data");
    ::chmod(QFile::encodeName(src + "/scripts/run.sh").constData(), 0750);
    // Seeded at the destination so the test can show an older copy is removed whole before
    // copying, not merged into.
    write_text(skills_of(h) + "/my-skill/stale.txt", "old");

    StdoutCapture out;
    CommandResult r = call_command("import_skill_local", {{"sourcePath", src.toStdString()}, {"userId", "u1"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(std::get<json>(r.value()), "my-skill");
    const QString dst = skills_of(h) + "/my-skill";
    EXPECT_EQ(read_text(dst + "/SKILL.md"), "# My Skill");
    EXPECT_EQ(read_text(dst + "/scripts/deep/data.txt"), "data");
    EXPECT_EQ(file_mode(dst + "/scripts/run.sh"), 0750);
    EXPECT_FALSE(QFileInfo::exists(dst + "/stale.txt"));
    EXPECT_NE(out.text().find("[Cmd] import_skill_local: imported 'my-skill' for user 'u1'\n"), std::string::npos);

    // A SKILL.md path copies its folder; a trailing "/" or "/." names the folder.
    for (const QString &path : {src + "/SKILL.md", src + "/", src + "/.", src + "//./"}) {
        // Each spelling must resolve to the same source folder and name. Reading run.sh after
        // every pass shows the repeated replace still leaves a complete copy.
        r = call_command("import_skill_local", {{"sourcePath", path.toStdString()}, {"userId", "u1"}});
        ASSERT_TRUE(r.ok()) << path.toStdString() << ": " << r.error();
        EXPECT_EQ(std::get<json>(r.value()), "my-skill");
        EXPECT_EQ(read_text(dst + "/scripts/run.sh"), "echo hi");
    }
}

// "/bin/.." and "/" both exist but give no usable last folder name, so they fail with the name
// error rather than the missing-path one.
TEST(ImportSkill, ErrorTexts) {
    AgentHome h;
    // Returns only the error text; empty when the call succeeds.
    const auto run = [](const std::string &path) {
        return call_command("import_skill_local", {{"sourcePath", path}, {"userId", "u1"}}).error();
    };
    EXPECT_EQ(run((h.home + "/nope").toStdString()), "Source path does not exist");
    EXPECT_EQ(run((h.home + "/bin/..").toStdString()), "Invalid directory name");
    EXPECT_EQ(run("/"), "Invalid directory name");
}

TEST(ImportSkill, RefusesToImportIntoItself) {
    AgentHome h;
    const QString skills = skills_of(h);
    write_text(skills + "/existing/SKILL.md", "# Existing");
    write_text(skills + "/existing/inner/SKILL.md", "# Inner");
    const auto run = [](const QString &path) {
        return call_command("import_skill_local", {{"sourcePath", path.toStdString()}, {"userId", "u1"}}).error();
    };
    const std::string refused = "Cannot import a skill folder into itself";
    EXPECT_EQ(run(skills + "/existing"), refused);                          // is the target
    EXPECT_EQ(run(skills + "/existing/SKILL.md"), refused);                 // its own file
    EXPECT_EQ(run(h.home + "/.kestrum/openclaw/users/u1/workspace"), refused);  // holds the target
    // Lies inside a target named like it ("inner" would replace skills/inner,
    // which is fine), and a folder inside the target of the same name:
    write_text(skills + "/outer/outer/SKILL.md", "# nested");
    EXPECT_EQ(run(skills + "/outer/outer"), refused);
    // The refused imports left both folders as they were, so the self-import check runs before the
    // old destination is deleted.
    EXPECT_EQ(read_text(skills + "/existing/SKILL.md"), "# Existing");
    EXPECT_EQ(read_text(skills + "/outer/outer/SKILL.md"), "# nested");
}

// Links are not followed, so a link back up the folder is no loop: it is
// copied as a link and the copy ends.
TEST(ImportSkill, SymbolicLinkLoopIsCopiedAsALink) {
    AgentHome h;
    const QString src = h.home + "/loop-skill";
    write_text(src + "/SKILL.md", "# Loop");
    QDir().mkpath(src + "/sub");
    // Absolute link from inside the skill back to its own root; a copy that followed links would
    // recurse without end.
    ASSERT_TRUE(QFile::link(src, src + "/sub/back"));
    const CommandResult r =
        call_command("import_skill_local", {{"sourcePath", src.toStdString()}, {"userId", "u1"}});
    ASSERT_TRUE(r.ok()) << r.error();
    // The destination is named after the source folder, "loop-skill", not the "# Loop" heading.
    const QString back = skills_of(h) + "/loop-skill/sub/back";
    // The copied link points at the copy's root rather than the source, so reading through it
    // finds the copied SKILL.md.
    EXPECT_EQ(QFileInfo(back).symLinkTarget(), skills_of(h) + "/loop-skill");
    EXPECT_EQ(read_text(back + "/SKILL.md"), "# Loop");
}

// Uninstall removes the skill folder with everything under it. Running it again on the now missing
// folder still succeeds and only logs that it was not found.
TEST(UninstallSkill, RemovesAndToleratesMissing) {
    AgentHome h;
    write_text(skills_of(h) + "/gone/SKILL.md", "# Gone");
    write_text(skills_of(h) + "/gone/sub/x", "x");
    StdoutCapture out;
    CommandResult r = call_command("clawhub_uninstall", {{"slug", "gone"}, {"userId", "u1"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(QFileInfo::exists(skills_of(h) + "/gone"));
    r = call_command("clawhub_uninstall", {{"slug", "gone"}, {"userId", "u1"}});
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string log = out.text();
    EXPECT_NE(log.find("[Cmd] clawhub_uninstall: removed 'gone' for user 'u1'\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[Cmd] clawhub_uninstall: skill dir not found for 'gone'\n"), std::string::npos) << log;
}

// A slug or user id must be a single folder name; anything else is refused before any path is
// built.
TEST(UninstallSkill, UnsafeSlugsAndUserIdsTouchNothing) {
    AgentHome h;
    // Sentinels a "../" slug or user id would reach.
    const QString skills = skills_of(h);
    // Each sentinel sits where one of the refused slugs or ids below would point, at the
    // workspace, users or openclaw level.
    write_text(h.home + "/.kestrum/openclaw/users/u1/workspace/sentinel/SKILL.md", "keep");
    write_text(h.home + "/.kestrum/openclaw/users/sentinel.txt", "keep");
    write_text(h.home + "/.kestrum/openclaw/keep/workspace/skills/x/SKILL.md", "keep");
    // Covers empty, both dot names, a parent escape, a nested path and an absolute path.
    for (const char *slug : {"", ".", "..", "../sentinel", "a/b", "/etc"}) {
        const CommandResult r = call_command("clawhub_uninstall", {{"slug", slug}, {"userId", "u1"}});
        EXPECT_EQ(r.error(), std::string("Invalid skill slug '") + slug + "': must be a single folder name");
    }
    // The same id check guards save and import too. Only uninstall's text is matched; the other
    // two just have to fail.
    for (const char *id : {"", "..", "../keep", "a/b"}) {
        CommandResult r = call_command("clawhub_uninstall", {{"slug", "x"}, {"userId", id}});
        EXPECT_EQ(r.error(), std::string("Invalid user id '") + id + "': must be a single folder name");
        r = call_command("save_skill_md_local", {{"content", "# x"}, {"userId", id}});
        EXPECT_FALSE(r.ok());
        // The source is a real existing folder, so this import can fail only because of the bad
        // id.
        r = call_command("import_skill_local", {{"sourcePath", skills.toStdString()}, {"userId", id}});
        EXPECT_FALSE(r.ok());
    }
    EXPECT_EQ(read_text(h.home + "/.kestrum/openclaw/users/u1/workspace/sentinel/SKILL.md"), "keep");
    EXPECT_EQ(read_text(h.home + "/.kestrum/openclaw/users/sentinel.txt"), "keep");
    EXPECT_EQ(read_text(h.home + "/.kestrum/openclaw/keep/workspace/skills/x/SKILL.md"), "keep");
    // No folder named after the slug appeared at the users level either.
    EXPECT_FALSE(QFileInfo::exists(h.home + "/.kestrum/openclaw/users/x"));
}
