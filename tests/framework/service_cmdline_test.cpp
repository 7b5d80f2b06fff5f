// The service's registered command line against its own program: what gets
// quotes, what is kept, and what is not this program's to change.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "fwservice.h"

namespace {

using Verdict = fw::ServiceCommandLine::Verdict;

// Its path contains a space, so an unquoted command line with this path needs quotes.
const std::wstring kProgram = L"C:\\Program Files\\DORV\\DORV.exe";

struct Case {
    const char* pszName;
    std::wstring registered;
    std::wstring module;
    Verdict verdict;
    std::wstring text;  // only for Quote
};

// Lets gtest print a failing case by its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.pszName; }

// Beyond MAX_PATH (260), with spaces.
std::wstring LongProgram()
{
    // The path starts at 14 characters and each level adds 14, so the loop stops at 308 and the
    // whole path is 317 characters.
    std::wstring path = L"D:\\Deep Folder";
    while (path.size() < 300) path += L"\\Another Level";
    return path + L"\\DORV.exe";
}

class QuoteServiceCommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(QuoteServiceCommandLineTest, QuotesOnlyItsOwnUnquotedPathWithASpace)
{
    const Case& c = GetParam();
    // Quote returns the module path in quotes followed by everything after the registered path,
    // spacing included; Keep and Foreign leave text empty.
    const fw::ServiceCommandLine line = fw::QuoteServiceCommandLine(c.registered, c.module);
    EXPECT_EQ(line.verdict, c.verdict);
    EXPECT_EQ(line.text, c.text);
}

// Matching ignores case. Foreign covers any registered line whose leading path is not exactly the
// module file: another folder, a longer or shorter name, an empty line, or an empty module path.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, QuoteServiceCommandLineTest,
    ::testing::Values(
        Case{"UnquotedWithSpace", kProgram + L" --service", kProgram, Verdict::Quote, L'"' + kProgram + L"\" --service"},
        Case{"AllArgumentsKept", kProgram + L" --service  --simulate \"a b\"", kProgram, Verdict::Quote,
             L'"' + kProgram + L"\" --service  --simulate \"a b\""},
        Case{"NoArguments", kProgram, kProgram, Verdict::Quote, L'"' + kProgram + L'"'},
        // The module's spelling wins: it is the file that runs.
        Case{"OtherCase", L"c:\\PROGRAM FILES\\dorv\\dorv.EXE --service", kProgram, Verdict::Quote,
             L'"' + kProgram + L"\" --service"},
        Case{"QuotedAlready", L'"' + kProgram + L"\" --service", kProgram, Verdict::Keep, L""},
        Case{"UnquotedWithoutSpace", L"C:\\DORV\\DORV.exe --service", L"C:\\DORV\\DORV.exe", Verdict::Keep, L""},
        Case{"AnotherProgram", L"C:\\Program Files\\Other\\DORV.exe --service", kProgram, Verdict::Foreign, L""},
        Case{"LongerFileName", kProgram + L".old --service", kProgram, Verdict::Foreign, L""},
        Case{"ShorterThanTheProgram", L"C:\\Program Files\\DORV", kProgram, Verdict::Foreign, L""},
        Case{"Empty", L"", kProgram, Verdict::Foreign, L""},
        Case{"NoModulePath", kProgram + L" --service", L"", Verdict::Foreign, L""},
        Case{"LongerThanMaxPath", LongProgram() + L" --service", LongProgram(), Verdict::Quote,
             L'"' + LongProgram() + L"\" --service"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.pszName); });

}  // namespace
