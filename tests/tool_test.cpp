/* The command-line tool, run as its users run it. */

#include <array>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>

#include "loopback_server.h"
#include "test_helpers.h"

namespace
{

/** A folder of its own for each test, in which the tool runs. */
class ToolTest : public ::testing::Test
{
protected:
    ToolTest() { std::filesystem::create_directory(m_strFolder); }
    ~ToolTest() override { std::filesystem::remove_all(m_arrFolder.data()); }

    int Shell(const std::string& strLine) const
    {
        return WEXITSTATUS(system(("cd " + m_strFolder + " && " + strLine).c_str()));
    }
    /** @return the exit status; m_strOut and m_strError receive what was printed */
    int Run(const std::string& strArguments)
    {
        const int nStatus = Shell("(" TOOL " " + strArguments + ") >../out 2>../err");
        m_strOut = Read("../out");
        m_strError = Read("../err");
        return nStatus;
    }
    std::string FirstError() const { return m_strError.substr(0, m_strError.find('\n')); }
    std::string Read(const std::string& strName) const { return ReadFile(m_strFolder + "/" + strName); }
    std::string Files() const { return Shell("ls -xAw 0 >../ls"), Read("../ls"); }

    std::array<char, 32> m_arrFolder{"/tmp/tool_test.XXXXXX"};
    const std::string m_strFolder = mkdtemp(m_arrFolder.data()) + std::string("/run");
    std::string m_strOut, m_strError;
};

TEST_F(ToolTest, EndsWithItsStatusAndAWord)
{
    CLoopbackServer tServer(
        [](CConnection& tConnection, const REQUEST_t& tRequest)
        {
            const std::string strMoved = "302 Found\r\nContent-Type: a/b\r\nLocation: /x";
            const std::string& strPath = tRequest.strPath;
            const std::string strStatus = strPath == "/404" ? "404 Not Found" : strPath == "/302" ? strMoved : "200 OK";
            strPath != "/cut"
                ? void(tConnection.Answer("body", strStatus))
                : (tConnection.Send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\ncut"), tConnection.Shutdown());
        });
    Shell("touch old.bak && ln -s old link && ln -s . folder");
    const std::string strSum = "230d8358dc8e8890b4c58deeb62912ee2f20357ae92a5cc861b98e68fe31acb5";
    const struct
    {
        std::string strArguments;
        int nStatus;
        const char* pszError; // in the first line
    } arrCase[] = {
        {"", 2, "a command is missing"},
        {"--bogus", 2, "no such option: --bogus"},
        {"bogus", 2, "no such command: bogus"},
        {"get $URL/ more", 2, "unexpected argument: more"},
        {"get $URL/ -H nonsense", 2, "-H: 'nonsense' is no header line"},
        {"--connect-to nonsense get $URL/", 2, "--connect-to: 'nonsense' is not of the form"},
        {"download --sync --timeout -5 $URL/ x", 2, "--timeout: '-5' is no whole number"},
        {"download --limit-rate 1 $URL/ x", 2, "--limit-rate: '1' is no number of bytes, at least 4096"},
        {"info $URL/", 2, "one of --id, --cert and --default must say"},
        {"download $URL/ x $URL/", 2, "download: this URL has no FILE: http"},
        {"download $URL/ -", 2, "download: -: a download goes into a file"},
        {"download $URL/ x $URL/ y --size 4", 2, "download: --sha256 and --size are for a single file"},
        {"download $URL/ x $URL/ nodir/x", 1, "nodir/x: No such file or directory"},
        {"download $URL/ x $URL/ link", 1, "link: is a symbolic link"},
        {"download $URL/ x $URL/ ./x", 1, "./x: is named twice"},
        {"download --force $URL/ x $URL/ folder/x", 1, "folder/x: is named twice"},
        {"download $URL/ x $URL/ x.bak", 1, "x.bak: is named twice"},
        {"download $URL/ $(printf %252s | tr ' ' x)", 1, ".bak: File name too long"},
        {"download '' x", 2, "URL: is empty"},
        {"-4 get -6 $URL/", 2, "-4 excludes -6"},
        {"--duid \"$(printf 'a\\nb')\" servers", 2, "--duid: 'a?b' holds a control character"},
        {"get --fail $URL/302", 1, "/302: HTTP 302, a redirect to http"},
        {"download $URL/ x $URL/ /dev/null", 1, "/dev/null: is no regular file"},
        {"download $URL/ old", 1, "old: old.bak exists: another download is writing it, or one that was killed"},
        {"download $URL/ x --size 5", 1, "x: wrong size: 4 bytes instead of 5"},
        {"download $URL/ x --sha256 " + std::string(64, 'a'), 1, "x: wrong SHA-256: 230d8358"},
        {"download $URL/404 x", 1, "x: HTTP 404"},
        {"download $URL/302 x", 1, "x: HTTP 302, a redirect to http"},
        {"download --retry 0 $URL/cut x", 1, "6 bytes"},
        {"get --fail $URL/404", 1, "/404: HTTP 404"},
        {"info --id A --id B $URL/", 1, ": the answer is no well-formed XML"},
        {"info --id A,B $URL/404", 1, "/404: HTTP 404"},
        {"servers", 1, "cannot get the server list: the device has no chipset name"},
        {"get $URL/ >&-", 1, "standard output: cannot be written"},
        {"download -q --jobs 1 $URL/ a $URL/ b", 0, ""},
        {"download $URL/ old --force", 0, ""},
        {"get -4 $URL/", 0, ""},
        {"download $URL/ d --size 4 --sha256 " + strSum, 0, ""},
        {"download --no-fail $URL/404 c", 0, ""},
        {"get $URL/404", 0, ""},
        {"get -i $URL/302 | tr '\\n' ' ' | grep -q \"1.1 302 Content-Type: a/b Content-Length: 4 Location: $URL/x By\"",
         0, ""},
        {"post $URL/ -o e --data @/dev/fd/2 <&- >&- 2>&-", 0, ""}, // closed ones are empty, not free
        {"get http://b\u00fccher.example/ --connect-to xn--bcher-kva.example:80:${URL#http://}", 0, ""},
        {"--version; LC_ALL=C " TOOL " get http://b\u00fccher.example/", 1, "takes a locale of its encoding"},
        {"doctor $URL/", 0, ""},
        {"doctor http://127.0.0.1:1/", 1, "request: Failed to connect"},
    };
    setenv("URL", tServer.Url("").c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    for (const auto& tCase : arrCase)
    {
        EXPECT_EQ(Run(tCase.strArguments), tCase.nStatus) << tCase.strArguments;
        EXPECT_EQ(FirstError().substr(0, 8), tCase.nStatus == 0 ? "" : "veltra: ") << tCase.strArguments;
        EXPECT_NE(FirstError().find(tCase.pszError), std::string::npos) << FirstError() << " is not " << tCase.pszError;
    }
    EXPECT_EQ(Files(), "a  b  c  d  e  folder  link  old\n"); // nothing has reached x, and nothing is left
}

TEST_F(ToolTest, OutputAndRequestOfEachOption)
{
    CGate tStalls;
    std::atomic<int> nStalls{0};
    CLoopbackServer tServer(
        [&](CConnection& tConnection, const REQUEST_t& tRequest)
        {
            const std::string& strPath = tRequest.strPath;
            const std::string& strHead = tRequest.strHead;
            const std::string strMine = strHead.substr(std::min(strHead.find("X-A"), strHead.size()), 6);
            const bool bBare = strHead.rfind("HEAD / ", 0) == 0 && strHead.find("Authorization") == std::string::npos;
            if (strPath == "/stall")
            {
                tStalls.Open();
                return tConnection.Stall();
            }
            strPath == "/stalls" && tStalls.Wait(++nStalls);
            tConnection.Answer(strPath == "/doc"    ? "<emplist><file id='A\33[2J'/><file id='B' url='u'/></emplist>"
                               : strPath == "/big"  ? std::string(5000, 'b')
                               : strPath == "/huge" ? std::string(64000001, 'h')
                                                    : tRequest.strMethod + strMine + tRequest.strBody,
                               strPath == "/302" ? "302 Found\r\nLocation: http://u:SECRET@h/\33[2J"
                               : bBare           ? "200 OK\r\nDate: Thu, 01 Jan 2015 00:00:00 GMT"
                                                 : "200 OK");
        });
    setenv("URL", tServer.Url("").c_str(), 1);
    Shell("head -c 100000 /dev/zero | tr '\\0' d >data");
    const std::string strKill = " $URL/stall no & " TOOL " get $URL/stalls; kill -TERM $!; wait $!";
    const std::tuple<std::string, int, std::string> arrCase[] = {
        {"get $URL/ -H 'X-A: b'", 0, "GETX-A: b"},
        {"post $URL/ --data c=d", 0, "POSTc=d"},
        {"post $URL/ --data @data | wc -c", 0, "100004"},
        {"get $URL/ -o data && cat data", 0, "GET"},
        {"info $URL/doc --id \"$(printf 'A\\33[2J')\"", 0, "id         A?[2J"},
        {"info $URL/doc --json --id B,none", 1, "\"url\": \"u\""},
        {"-v info $URL/doc --id B", 0, "Have Handled all"},
        {"download --json $URL/ a", 0, "\"file\": \"a\",\n    \"result\": \"done\""},
        {"download $URL/302 \"$(printf 'no\\33')\" $URL/ b", 1, "no?: failed, HTTP 302, a redirect to http://h/?[2J"},
        {"download --sync --timeout 1 $URL/stall no", 1, "no: failed"},
        {"download --max-size 4k $URL/big no", 1, "no: failed, The answer is larger than the settings allow"},
        {"get --max-size 5k $URL/big | wc -c", 0, "5000"},
        {"get $URL/huge | wc -c", 0, "larger than the settings allow (--max-size)"},
        {"download $URL/ c --sha256 $(printf GET | sha256sum | head -c 64 | tr a-f A-F)", 0, "c: done"},
        {"--help >/dev/null; ulimit -f 1; " TOOL " download $URL/big no", 1, "no: File too large"},
        {"--help >/dev/null; ulimit -f 1; " TOOL " get $URL/big -o no", 1, "no: File too large"},
        {"get $URL/stalls; " TOOL " download --json" + strKill, 143, "\"cancelled\",\n    \"reason\": \"\""},
        {"download --sync" + strKill, 143, ""},
        {"doctor http://u:SECRET@${URL#http://}/p?q", 1, "the server's, which says 2015-01-01"},
        {"--proxy http://u:SECRET@127.0.0.1:1 doctor $URL/", 1, "proxy        http://127.0.0.1:1\n"},
        {"--proxy u:SECRET@127.0.0.1:x doctor $URL/", 2, "--proxy: is no [SCHEME"},
        {"get http://u:SE/CRET@SECRET@h/", 1, "veltra: http://h/: "},
        {"download u:SECRET@h/@x", 2, "no FILE: h/@x"},
    };
    for (const auto& [strArguments, nStatus, strText] : arrCase)
    {
        EXPECT_EQ(Run(strArguments), nStatus) << strArguments << "\n" << m_strError;
        const std::string strAll = m_strOut + m_strError;
        EXPECT_NE(strAll.find(strText), std::string::npos) << strArguments << "\n" << strAll;
        EXPECT_TRUE(strAll.find('\33') == std::string::npos && strAll.find("SECRET") == std::string::npos) << strAll;
    }
    EXPECT_EQ(Files(), "a  b  c  data\n");
}

TEST_F(ToolTest, OnlyItsOwnFileIsDone)
{
    CGate tBegun, tGo;
    std::atomic<int> nRound{0};
    CLoopbackServer tServer(
        [&](CConnection& tConnection, const REQUEST_t& tRequest)
        {
            if (tRequest.strPath == "/half")
            {
                tConnection.Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nne");
                tBegun.Open();
                tGo.Wait(nRound);
                return void(tConnection.Send("w!"));
            }
            tRequest.strPath == "/begun" ? void(tBegun.Wait(nRound)) : tRequest.strPath == "/go" ? tGo.Open() : void();
            tConnection.Answer("else");
        });
    setenv("URL", tServer.Url("").c_str(), 1);
    const std::string strLost = "another process has removed or replaced it";
    const std::string strUntilHeld = "for i in $(seq 100); do " TOOL " download -q ${O#--force} $URL/ d/f 2>&1 | "
                                     "grep -q 'is writing it$' && break; done; B=$(echo d/*.bak); ";
    for (const char* pszOptions : {"", "--sync", "--durable", "--force --size 4"})
    {
        setenv("O", pszOptions, 1);
        for (const auto& [strAct, strError] : std::map<std::string, std::string>{
                 {"rm $B", strLost},
                 {"mv d moved", strLost},
                 {"mv else $B", strLost},
                 {"ln -sf ../else $B", strLost},
                 {"echo and more >>$B", "another process has written to it"},
                 {TOOL " download -q --force $O $URL/ d/f", "exists: another download is writing it"}})
        {
            ++nRound;
            Shell("rm -rf d moved else; mkdir d; printf else >else");
            const bool bDone = strAct.front() == '/'; // the tool's
            EXPECT_EQ(Run("download -q $O $URL/half d/f & P=$!; " TOOL " get $URL/begun; " + strUntilHeld + strAct +
                          "; " TOOL " get $URL/go; wait $P"),
                      bDone ? 0 : 1)
                << pszOptions << strAct;
            EXPECT_NE(m_strError.find(strError), std::string::npos) << pszOptions << strAct << m_strError;
            EXPECT_TRUE(!bDone || Read("d/f") == "new!") << pszOptions << strAct;
        }
    }
}

TEST_F(ToolTest, FetchesFromTheFirstReadableServerWhatHasTheRightSize)
{
    CLoopbackServer tServer(
        [](CConnection& tConnection, const REQUEST_t& tRequest)
        {
            const std::string strHost = "https://query.veltra.example";
            std::string strDocument = "<emplist>";
            for (const char* pszId : {"good", "there", "short", "missing", ".h", "dir/y"})
            {
                strDocument += std::string("<file id=\"") + pszId + "\" boot=\"yes\" size=\"4\" url=\"" + strHost +
                               "/" + pszId + "\"/>";
            }
            const std::map<std::string, std::string> mapAnswer = {
                {"/openapi/device/auth/query", "<rsp stat=\"ok\"><rm><queryinfo><notice><server url=\"" + strHost +
                                                   "/broken\"/><server url=\"" + strHost +
                                                   "/document\"/></notice></queryinfo></rm></rsp>"},
                {"/document", strDocument + "</emplist>"},
                {"/good", "good"},
                {"/there", "new!"},
                {"/short", "abc"}};
            const auto itAnswer = mapAnswer.find(tRequest.strPath);
            itAnswer != mapAnswer.end() ? tConnection.Answer(itAnswer->second)
                                        : tConnection.Answer("<emplist/>", "404 Not Found");
        },
        true);
    Shell("printf old! >there");
    const std::string strFetch = "fetch . --chipset C --cacert " TEST_CERTIFICATES "/ca.pem --query-host 127.0.0.1:" +
                                 std::to_string(tServer.Port());
    EXPECT_EQ(Run(strFetch + " --id good,there --id short,missing,.h,dir/y,none"), 1);
    EXPECT_EQ(FirstError(), "veltra: https://query.veltra.example/broken: HTTP 404");
    for (const char* pszText :
         {"./good                4", "done\n", "present\n", "failed: wrong size: 3 bytes instead of 4\n",
          "failed: HTTP 404\n", "veltra: .h: its identifier is no file name\n",
          "veltra: dir/y: its identifier is no file name\n", "veltra: none: the document has no such entry\n"})
    {
        EXPECT_NE((m_strOut + m_strError).find(pszText), std::string::npos) << pszText << " is not in\n" << m_strOut;
    }
    EXPECT_EQ(Files(), "good  there\n");
    EXPECT_EQ(Read("there"), "old!");
    EXPECT_EQ(Run(strFetch + " --default --force -q"), 1);
    EXPECT_EQ(Read("there"), "new!");
    EXPECT_EQ(m_strOut, "");
}

/**
 * Cuts the power after each call of a log: what is not synced of a file may be missing then, and what was renamed since
 * its folder was synced may have any of its names.
 * @return what storage may hold at the target in the end, or after which call it is a part of the new file
 */
std::string CutAfterEach(const std::string& strLog, const std::string& strTarget)
{
    std::istringstream tLog(strLog);
    std::set<std::string> setNames; // which the new file may have in storage
    std::string strName, strTornAfter;
    bool bSynced = false;
    for (std::string strLine; std::getline(tLog, strLine);)
    {
        std::string strCall, strPath, strTo;
        std::istringstream(strLine) >> strCall >> strPath >> strTo;
        const bool bFolder = strPath + "/" == strTarget.substr(0, strTarget.rfind('/') + 1);
        if (strCall == "fsync" && bFolder)
        {
            setNames = {strName};
        }
        else if (strPath.rfind(strTarget, 0) == 0)
        {
            bSynced = strCall == "fsync" || (bSynced && strCall != "write" && strCall != "fwrite");
            strName = strTo.empty() ? strPath : strTo;
            setNames.insert(strName);
        }
        const bool bTorn = !bSynced && setNames.count(strTarget) == 1;
        strTornAfter = bTorn && strTornAfter.empty() ? "a part after " + strCall : strTornAfter;
    }
    const char* const pszOld = setNames.size() == 1 ? "" : "old or ";
    return strTornAfter.empty() && strName == strTarget ? pszOld + std::string("new") : strTornAfter;
}

TEST_F(ToolTest, WhatIsDurableSurvivesThePowerAtAnyMoment)
{
    const std::string strBody(100000, 'b');
    CLoopbackServer tServer([&](CConnection& tConnection, const REQUEST_t&) { tConnection.Answer(strBody); });
    const std::string strTarget = m_strFolder + "/new";
    for (const auto& [strOptions, strInStorage] : std::map<std::string, std::string>{{"--durable", "new"},
                                                                                     {"--durable --sync", "new"},
                                                                                     {"--durable --size 100000", "new"},
                                                                                     {"--sync", "old or new"},
                                                                                     {"", "a part after rename"}})
    {
        const std::string strSpy = "CALLS_LOG=../log ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" CALLS " ";
        EXPECT_EQ(Shell(strSpy + TOOL " download -q " + strOptions + " " + tServer.Url() + " " + strTarget), 0);
        EXPECT_EQ(CutAfterEach(Read("../log"), strTarget), strInStorage) << strOptions << "\n" << Read("../log");
        EXPECT_TRUE(Read("new") == strBody);
        Shell("rm ../log new");
    }
}

} // namespace
