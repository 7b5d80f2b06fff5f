// The documents name what the program accepts and reads: every option of
// the command line is in --help and in dorv(1), and dorv(1) lists no option
// the program refuses; every setting key is in dorv.ini(5) with its section
// and default, in --help and in the Windows README, and dorv.ini(5) lists no
// key the program ignores. The lists come from the program's own tables.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "startup.h"
#include "tavrelsettings.h"
#include "textconv.h"

namespace {

std::string ReadSource(const std::string& relative)
{
    std::ifstream in(std::string(DORV_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The words of a manual page as they are shown: "\-" is a hyphen, font
// changes and quotes go.
std::string Shown(const std::string& roff)
{
    const std::string hyphens = std::regex_replace(roff, std::regex(R"(\\-)"), "-");
    return std::regex_replace(hyphens, std::regex(R"(\\f[BIRP]|\\\(lq|\\\(rq|\\&)"), "");
}

// The text of one section (".SH NAME") up to the next.
std::string Section(const std::string& roff, const std::string& name)
{
    const size_t nStart = roff.find("\n.SH " + name + "\n");
    if (nStart == std::string::npos) return std::string();
    const size_t nEnd = roff.find("\n.SH ", nStart + 1);
    return roff.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
}

// The options an OPTIONS section describes: those on the line after each .TP.
std::set<std::string> ItemOptions(const std::string& section)
{
    std::set<std::string> found;
    std::istringstream lines(section);
    std::string line;
    bool bItem = false;
    static const std::regex option(R"((^|[\s"(,])(--?[a-z][a-z-]*))");
    while (std::getline(lines, line)) {
        if (bItem)
            for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it)
                found.insert((*it)[2]);
        bItem = line == ".TP";
    }
    return found;
}

bool HasWord(const std::string& text, const std::string& word)
{
    return std::regex_search(text, std::regex("(^|[^A-Za-z-])" + word + "($|[^A-Za-z-])"));
}

class OptionsDocumentedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_manual = Shown(ReadSource("packaging/dorv.1.in"));
        ASSERT_FALSE(m_manual.empty()) << "packaging/dorv.1.in not read";
        m_options = Section(m_manual, "OPTIONS");
        ASSERT_FALSE(m_options.empty()) << "dorv(1) has no OPTIONS section";
        m_items = ItemOptions(m_options);
    }

    std::string m_manual, m_options;
    std::set<std::string> m_items;
};

TEST_F(OptionsDocumentedTest, EveryOptionIsInTheHelpAndTheManualPage)
{
    const std::string usage = startup::UsageText("dorv");
    const std::string synopsis = Section(m_manual, "SYNOPSIS");
    for (const startup::OptionSpec& spec : startup::OptionTable()) {
        const std::string name = spec.pszName;
        EXPECT_TRUE(HasWord(usage, name)) << name << " is not in --help";
        EXPECT_TRUE(HasWord(synopsis, name)) << name << " is not in the SYNOPSIS of dorv(1)";
        EXPECT_TRUE(m_items.count(name)) << name << " has no item in the OPTIONS of dorv(1)";
        if (spec.pszAlias) {
            EXPECT_TRUE(HasWord(usage, spec.pszAlias)) << spec.pszAlias << " is not in --help";
            EXPECT_TRUE(m_items.count(spec.pszAlias)) << spec.pszAlias << " has no item in the OPTIONS of dorv(1)";
        }
        if (spec.pszValue) {
            // ".BI --wait " SECONDS"" shows as "--wait SECONDS".
            EXPECT_TRUE(std::regex_search(m_options, std::regex(name + R"(\s*"?\s*)" + spec.pszValue)))
                << name << " " << spec.pszValue << " is not in the OPTIONS of dorv(1)";
        }
    }
}

TEST_F(OptionsDocumentedTest, TheManualPageDescribesNoOptionTheProgramRefuses)
{
    ASSERT_FALSE(m_items.empty());
    for (const std::string& name : m_items) {
        bool bKnown = false;
        for (const startup::OptionSpec& spec : startup::OptionTable())
            bKnown = bKnown || name == spec.pszName || (spec.pszAlias && name == spec.pszAlias);
        EXPECT_TRUE(bKnown) << "dorv(1) describes " << name << ", which the program refuses";
    }
}

// The keys dorv.ini(5) describes in its KEYS section, each an item
// '.BR Key " (default VALUE)"' below a "Section [Name]" line.
struct ManualKey {
    std::string section, value;
};

std::map<std::string, ManualKey> ItemKeys(const std::string& section)
{
    std::map<std::string, ManualKey> found;
    static const std::regex sectionLine(R"(^\.BR? \[(\w+)\])");
    static const std::regex item(R"re(^\.BR (\w+) " \(default ([^)]*)\)"$)re");
    std::istringstream lines(section);
    std::string line, current;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, sectionLine)) current = m[1];
        if (std::regex_match(line, m, item)) found[m[1]] = {current, m[2]};
    }
    return found;
}

class KeysDocumentedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string manual = Shown(ReadSource("packaging/dorv.ini.5.in"));
        ASSERT_FALSE(manual.empty()) << "packaging/dorv.ini.5.in not read";
        m_keys = ItemKeys(Section(manual, "KEYS"));
        ASSERT_FALSE(m_keys.empty()) << "dorv.ini(5) describes no key";
    }

    std::map<std::string, ManualKey> m_keys;
};

TEST_F(KeysDocumentedTest, EveryKeyIsInTheManualPageWithItsSectionAndDefault)
{
    for (const CTavrelSettingKey& key : TavrelSettingKeys()) {
        const std::string name = textconv::ToUtf8(key.pszKey);
        const auto it = m_keys.find(name);
        if (it == m_keys.end()) {
            ADD_FAILURE() << name << " has no item in the KEYS of dorv.ini(5)";
            continue;
        }
        EXPECT_EQ(it->second.section, textconv::ToUtf8(key.pszSection)) << name;
        const std::string value = textconv::ToUtf8(key.pszDefault);
        EXPECT_EQ(it->second.value, value.empty() ? "empty" : value) << name;
    }
}

TEST_F(KeysDocumentedTest, TheManualPageDescribesNoKeyTheProgramIgnores)
{
    for (const auto& [name, described] : m_keys) {
        bool bRead = false;
        for (const CTavrelSettingKey& key : TavrelSettingKeys()) bRead = bRead || textconv::ToUtf8(key.pszKey) == name;
        EXPECT_TRUE(bRead) << "dorv.ini(5) describes " << name << ", which the program does not read";
    }
}

TEST(KeysElsewhereTest, EveryKeyIsInTheHelpAndTheWindowsReadme)
{
    const std::string usage = startup::UsageText("dorv");
    const std::string readme = ReadSource("platform/windows/dist/README.txt");
    ASSERT_FALSE(readme.empty()) << "platform/windows/dist/README.txt not read";
    for (const CTavrelSettingKey& key : TavrelSettingKeys()) {
        const std::string name = textconv::ToUtf8(key.pszKey);
        EXPECT_TRUE(HasWord(usage, name)) << name << " is not in --help";
        EXPECT_TRUE(HasWord(readme, name)) << name << " is not in README.txt";
    }
}

}  // namespace
