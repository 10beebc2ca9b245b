/*
 * Keeps a user's skills as folders in the skills folder of their OpenClaw workspace. A SKILL.md is
 * saved into a folder named after the skill parsed from its own text. A chosen folder, or the
 * folder holding a chosen file, is copied in under its own name and replaces any skill of that
 * name. A slug removes its folder, and each change is logged.
 */
#include "runtimes/openclaw_skills.h"

#include "core/log.h"
#include "core/nul_check.h"
#include "runtimes/agent_files.h"
#include "runtimes/fs_tree.h"
#include "runtimes/openclaw_config.h"

#include <QFileInfo>
#include <QString>

namespace {

// The skills folder of a user, or why there is none (no home folder, an
// unsafe user id).
Result<QString> skills_dir(const std::string &user_id) {
    const Result<QString> user_dir = home_openclaw_user_dir(user_id);
    // A failure of the user folder, such as no home folder or an unsafe user id, is passed through
    // unchanged.
    if (!user_dir) return user_dir;
    return openclaw_workspace_dir(*user_dir) + "/skills";
}

// Strips trailing "/" and "/." so that "a/b/" and "a/b/." both name b.
QString strip_trailing(QString p) {
    // The loop repeats so that mixed endings collapse: "a/b/./" becomes "a/b/." and then "a/b".
    // "/." becomes "/", and "/" alone is kept.
    for (;;) {
        if (p.size() > 1 && p.endsWith('/')) p.chop(1);
        else if (p.endsWith("/.")) p = p.size() == 2 ? QStringLiteral("/") : p.chopped(2);
        else return p;
    }
}

// The last component of a path; empty when it has none (root, "." or "..").
QString last_component(const QString &path) {
    const QString p = strip_trailing(path);
    // For "/" nothing follows the last slash, so the name is empty, just as for "." and "..".
    // "a/b/" gives "b".
    const QString name = p.mid(p.lastIndexOf('/') + 1);
    if (name == "." || name == "..") return {};
    return name;
}

}  // namespace

std::optional<std::string> parse_skill_name(const std::string &content) {
    const QStringList lines = QString::fromStdString(content).split('\n');
    auto line_at = [&](qsizetype i) {
        QString l = lines[i];
        if (l.endsWith('\r')) l.chop(1);
        return l.trimmed();
    };
    // Frontmatter must open on the very first line, and only lines up to its closing "---" are
    // searched. Frontmatter without a name line gives nothing, with no fall back to a heading. The
    // name is used as written.
    if (content.rfind("---", 0) == 0) {
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QString t = line_at(i);
            if (t == "---") return std::nullopt;
            if (t.size() >= 5 && t.startsWith("name:")) return t.mid(5).trimmed().toStdString();
        }
        return std::nullopt;
    }
    // Without frontmatter, the first "# " heading names the skill, lowercased with spaces turned
    // into hyphens: "# My Skill" gives "my-skill".
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString t = line_at(i);
        if (t.size() >= 2 && t.startsWith("# "))
            return t.mid(2).trimmed().toLower().replace(' ', '-').toStdString();
    }
    return std::nullopt;
}

bool is_valid_skill_name(const std::string &name) {
    if (name.empty()) return false;
    // The c < 0x80 test keeps letters and digits to ASCII whatever the locale says; hyphen and
    // underscore are the only other characters allowed.
    for (unsigned char c : name)
        if (!(std::isalnum(c) && c < 0x80) && c != '-' && c != '_') return false;
    return true;
}

Result<void> write_skill_md(const std::string &content, const std::string &user_id) {
    const auto name = parse_skill_name(content);
    if (!name)
        return Failure{"Cannot parse skill name from SKILL.md. Include 'name:' in YAML frontmatter "
                                      "or use '# skill-name' heading."};
    if (!is_valid_skill_name(*name))
        return Failure{"Invalid skill name '" + *name +
                                      "': must contain only lowercase letters, digits, and hyphens"};
    const Result<QString> found_skills = skills_dir(user_id);
    if (!found_skills) return Failure{found_skills.error()};
    const QString skills = *found_skills;
    // The folder is named after the parsed skill, so saving another SKILL.md with the same name
    // overwrites that skill's file.
    const QString dir = skills + "/" + QString::fromStdString(*name);
    if (auto e = make_dirs(dir); !e) return Failure{"Failed to create skill directory: " + e.error()};
    const QString file = dir + "/SKILL.md";
    if (auto e = write_file_atomic(file, content, false); !e)
        return Failure{"Failed to write SKILL.md: " + e.error()};
    log_line(std::string(CMD_TAG) + "save_skill_md_local: saved '" + *name + "' for user '" + user_id + "' at " +
             quoted_path(file));
    return done();
}

Result<std::string> copy_skill_folder(const std::string &source_path, const std::string &user_id) {
    const QString source = QString::fromStdString(source_path);
    if (auto bad = nul_refusal("path", source)) return Failure{*bad};
    const Result<QString> found_skills = skills_dir(user_id);
    if (!found_skills) return Failure{found_skills.error()};
    const QString skills = *found_skills;
    if (auto e = make_dirs(skills); !e)
        return Failure{"Failed to create skills directory: " + e.error()};

    QString folder;
    QString name;
    const QFileInfo info(source);
    if (info.isDir()) {
        name = last_component(source);
        if (name.isEmpty()) return Failure{"Invalid directory name"};
        folder = source;
    } else if (info.isFile()) {
        // For a file, the skill is its parent folder: "/x/foo/SKILL.md" imports "/x/foo" as "foo".
        // A bare file name with no slash, or a file directly under "/", has no usable parent and
        // is refused.
        const QString p = strip_trailing(source);
        const qsizetype slash = p.lastIndexOf('/');
        if (p == "/") return Failure{"Cannot find parent directory"};
        folder = slash < 0 ? QString() : (slash == 0 ? QStringLiteral("/") : p.left(slash));
        name = last_component(folder);
        if (folder.isEmpty() || name.isEmpty()) return Failure{"Invalid parent directory name"};
    } else if (info.exists()) {
        // A FIFO would hang the copy; a device would copy its whole folder.
        return Failure{"Source path is neither a folder nor a regular file"};
    } else {
        return Failure{"Source path does not exist"};
    }

    // The target must neither be the source, nor lie inside it, nor hold it:
    // clearing the target would delete the source, copying would never end.
    const QString target = skills + "/" + name;
    // Canonical paths see through links and "..", so overlaps that are written differently are
    // still caught.
    const QString canon_source = canonical_path(folder);
    const QString canon_target = canonical_path(skills) + "/" + name;
    if (canon_source == canon_target || canon_source.startsWith(canon_target + "/") ||
        canon_target.startsWith(canon_source + "/"))
        return Failure{"Cannot import a skill folder into itself"};

    // A dangling link counts as present, so an old skill of the same name, whether a link or a
    // folder, is removed before the copy.
    if (path_exists(target) || QFileInfo(target).isSymLink()) {
        if (auto e = remove_tree(target); !e)
            return Failure{"Failed to clean existing skill dir: " + e.error()};
    }
    if (auto e = copy_dir_recursive(folder, target); !e)
        return Failure{"Failed to copy skill: " + e.error()};
    const std::string skill = name.toStdString();
    log_line(std::string(CMD_TAG) + "import_skill_local: imported '" + skill + "' for user '" + user_id + "'");
    return skill;
}

Result<void> remove_skill_folder(const std::string &slug, const std::string &user_id) {
    // No home folder is reported before a bad slug.
    if (!home_dir()) return Failure{"Cannot find home directory"};
    if (!is_single_path_component(slug))
        return Failure{"Invalid skill slug '" + slug + "': must be a single folder name"};
    const Result<QString> found_skills = skills_dir(user_id);
    if (!found_skills) return Failure{found_skills.error()};
    const QString skills = *found_skills;
    const QString dir = skills + "/" + QString::fromStdString(slug);
    // A skill that is not there is not an error: removal succeeds with only a log line, so
    // removing twice is harmless.
    if (!path_exists(dir) && !QFileInfo(dir).isSymLink()) {
        log_line(std::string(CMD_TAG) + "clawhub_uninstall: skill dir not found for '" + slug + "'");
        return done();
    }
    if (auto e = remove_tree(dir); !e) return Failure{"Failed to remove skill directory: " + e.error()};
    log_line(std::string(CMD_TAG) + "clawhub_uninstall: removed '" + slug + "' for user '" + user_id + "'");
    return done();
}
