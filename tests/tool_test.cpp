/* The command-line tool, run as its users run it. */

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sys/wait.h>

#include "loopback_server.h"
#include "test_helpers.h"

namespace
{

typedef std::vector<std::tuple<std::string, int, std::string>> CASES_t;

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
    std::string Read(const std::string& strName) const { return ReadFile(m_strFolder + "/" + strName); }
    std::string Files() const { return Shell("ls -xAw 0 >../ls"), Read("../ls"); }

    /** Runs command lines with the server's URL in $URL: the arguments, the exit status and a text of the output. */
    void CheckEach(const CConnection::SCRIPT_t& fnScript, const CASES_t& vecCase, bool bTls = false)
    {
        const CLoopbackServer tServer(fnScript, bTls);
        setenv("URL", tServer.Url("").c_str(), 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        for (const auto& [strArguments, nStatus, strText] : vecCase)
        {
            EXPECT_EQ(Run(strArguments), nStatus) << strArguments << "\n" << m_strError;
            EXPECT_EQ(m_strError.substr(0, 8), nStatus >= 1 && nStatus <= 5 ? "veltra: " : "") << strArguments;
            const std::string strAll = m_strOut + m_strError;
            EXPECT_NE(strAll.find(strText), std::string::npos) << strText << " is not in\n" << strAll;
            EXPECT_EQ(std::min(strAll.find('\33'), strAll.find("SECRET")), std::string::npos) << strAll;
        }
    }

    std::array<char, 32> m_arrFolder{"/tmp/tool_test.XXXXXX"};
    const std::string m_strFolder = mkdtemp(m_arrFolder.data()) + std::string("/run");
    std::string m_strOut, m_strError;
    CGate m_tStalled;
    std::atomic<int> m_nBusy{2};
    const CConnection::SCRIPT_t m_fnAnswerPath = [this](CConnection& tConnection, const REQUEST_t& tRequest)
    {
        const std::string& strPath = tRequest.strPath;
        const auto fnHas = [&](const char* psz) { return tRequest.strHead.find(psz) != std::string::npos; };
        if (strPath == "/stall")
        {
            m_tStalled.Open();
            return tConnection.Stall();
        }
        if (strPath == "/cut" && !fnHas("Range: bytes=3-"))
        {
            tConnection.Send("HTTP/1.1 200 OK\r\nETag: \"e\"\r\nContent-Length: 9\r\n\r\ncut");
            return tConnection.Shutdown();
        }
        m_tStalled.Wait(strPath == "/stalled" ? 1 : 0);
        tConnection.Answer(
            strPath == "/doc"
                ? "<emplist><file id='A\33[2J'/><file id='B' url='u\xc2\x9b'/><file id='empCERT'/></emplist>"
            : strPath == "/cut"  ? " whole"
            : strPath == "/huge" ? std::string(64000001, 'h')
                                 : tRequest.strMethod + (fnHas("X-A: b") ? "X-A: b" : "") + tRequest.strBody,
            !fnHas("\r\nUser-Agent: veltra/")     ? "400 Bad Request"
            : strPath == "/busy" && m_nBusy-- > 0 ? "503 Service Unavailable"
            : strPath == "/wait"                  ? "503 Service Unavailable\r\nRetry-After: 120"
            : strPath == "/to/404"                ? "302 Found\r\nLocation: /404"
            : strPath == "/404"                   ? "404 Not Found"
            : strPath == "/302" ? "302 Found\r\nContent-Type: a/b\r\nLocation: http://u:SECRET@h/\33[2J"
            : strPath == "/cut" ? "206 Partial Content\r\nETag: \"e\"\r\nContent-Range: bytes 3-8/9"
            : fnHas("HEAD / ") && !fnHas("Authorization") ? "200 OK\r\nDate: Thu, 01 Jan 2015 00:00:00 GMT"
                                                          : "200 OK");
    };
};

TEST_F(ToolTest, ExitStatusAndMessageOfEachFailure)
{
    const std::string strSum(64, 'a');
    Shell("touch old.bak && printf kept >x && ln -s old link && ln -s old link2.bak && ln -s . folder");
    const CASES_t vecCase = {
        {"", 2, "a command is missing"},
        {"bogus", 2, "no such command: bogus"},
        {"get $URL/ more", 2, "unexpected argument: more"},
        {"get $URL/ -H nonsense", 2, "-H: is no header line"},
        {"download $URL/ x -H \"$(printf 'A: SECRET\\rb')\"", 2, "or holds a control character"},
        {"get --retry 1 $URL/", 2, "no such option: --retry"},
        {"--connect-to nonsense get $URL/", 2, "--connect-to: 'nonsense' is not of the form"},
        {"--connect-timeout -5 get $URL/", 2, "--connect-timeout: "},
        {"download --limit-rate 0 $URL/ x", 2, "--limit-rate: "},
        {"info $URL/", 2, "--id,--cert,--default"},
        {"download $URL/ -", 2, "download: -: a download goes into a file"},
        {"download $URL/ x $URL/ y --size 4", 2, "download: --sha256 and --size are for a single file"},
        {"download '' x", 2, "URL: is empty"},
        {"download", 2, "download: a URL with its FILE, or -i, is missing"},
        {"download -i old.bak", 2, "download: old.bak: names no file"},
        {"download -i none", 1, "none: No such file"},
        {"download -i - <<E\n#\n\n$URL/ y 1x\nE\n", 2, "download: -: line 3: '1x' is no number"},
        {"download -i - <<E\n$URL/ y 1 a\nE\n", 2, "line 1: 'a' is no SHA-256"},
        {"download -i - <<E\n$URL/\nE\n", 2, "line 1: is not of the form URL FILE [SIZE] [SHA256]"},
        {"download --base-url $URL -i - <<E\n" + strSum + "   a/../../y\nE\n", 2, "may be outside of the working"},
        {"download --base-url $URL -i - <<E\n" + strSum + " */y\nE\n", 2, "may be outside of the working folder"},
        {"download --base-url $URL -i - <<E\n" + strSum + " y\nE\n", 2, "line 1: is no line of sha256sum"},
        {"--ipv4 get --ipv6 $URL/", 2, "excludes --ipv"},
        {"--duid \"$(printf 'a\\nb')\" servers", 2, "--duid: 'a?b' holds a control character"},
        {"--proxy u:SECRET@127.0.0.1:x doctor $URL/", 2, "--proxy: is no [SCHEME"},
        {"download u:SECRET@h/@x", 2, "download: this URL has no FILE: h/@x"},
        {"download $URL/ x $URL/ nodir/x", 1, "nodir/x: No such file or directory"},
        {"download $URL/ x $URL/ link", 1, "link: is a symbolic link"},
        {"download --force $URL/ x $URL/ folder/x", 1, "folder/x: is named twice"},
        {"download $URL/ x $URL/ x.bak", 1, "x.bak: is named twice"},
        {"download --durable $URL/ x $URL/ x.unflushed", 1, "x.unflushed: is named twice"},
        {"download $URL/ $(printf %252s | tr ' ' x)", 1, ".bak: File name too long"},
        {"download $URL/ x $URL/ /dev/null", 1, "/dev/null: is no regular file"},
        {"download $URL/ old", 1, "old: old.bak exists: another download is writing it, or one that was killed"},
        {"download $URL/ link2 --force", 1, "link2: link2.bak: is a symbolic link"},
        {"download $URL/ x --size 2", 5, "x: The file is larger than expected"},
        {"download $URL/ x --size 4 --json", 5, "\"bytes\": 0"}, // the announced length is another one
        {"download $URL/ x --size 3 --durable --sha256 $(printf GeT | sha256sum | head -c 64)", 5,
         "x: The file has another checksum than expected"},
        {"download $URL/404 x --size 4", 4, "x: HTTP 404"},
        {"download $URL/302 \"$(printf 'x\\33')\"", 4, "x?: HTTP 302, a redirect to http://h/?[2J: The s"},
        {"download -L $URL/302 x", 4, "x: The server redirects without a usable URL"},
        {"download -L $URL/to/404 x", 4, "x: HTTP 404 (redirected to http://127.0.0.1:"},
        {"download $URL/wait x", 4, "x: HTTP 503, retry after 120 s"},
        {"download --json --retry 1 http://127.0.0.1:1/ x", 3, "\"attempts\": 2"},
        {"download --retry 0 $URL/cut x", 3, "6 bytes"},
        {"download --max-size 64000k $URL/huge x", 1, "x: The answer is larger than the settings allow"},
        {"get $URL/huge", 1, "larger than the settings allow (--max-size)"},
        {"get --json --fail $URL/404", 4, "\"result\": \"failed\",\n  \"reason\": \"HTTP 404\""},
        {"get http://u:SE/CRET@SECRET@h/", 1, "veltra: http://h/: "},
        {"info --id A --id B $URL/", 1, ": the answer is no well-formed XML"},
        {"servers", 1, "cannot get the server list: the device has no chipset name"},
        {"get $URL/ >&-", 1, "standard output: cannot be written"},
        {"--help >/dev/null; ulimit -f 1; " TOOL " download $URL/huge x", 1, "x: File too large"},
        {"--help >/dev/null; ulimit -f 1; " TOOL " get --max-size 1G $URL/huge -o y", 1, "y: File too large"},
        {"doctor http://127.0.0.1:1/", 1, "request: Failed to connect"},
        {"doctor http://u:SECRET@${URL#http://}/p?q", 1, "the server's, which says 2015-01-01"},
        {"--proxy http://u:SECRET@127.0.0.1:1 doctor $URL/", 1, "proxy        http://127.0.0.1:1\n"},
        {"download --json --jobs 1 $URL/stall x $URL/ y & " TOOL " get $URL/stalled; kill -TERM $!; wait $!", 143,
         "\"attempts\": 1,\n    \"peer\": \"\""},
    };
    CheckEach(m_fnAnswerPath, vecCase);
    EXPECT_EQ(Files() + Read("x"), "folder  link  link2.bak  old.bak  x\nkept");
}

TEST_F(ToolTest, OutputAndRequestOfEachOption)
{
    Shell("touch b.bak && head -c 100000 /dev/zero | tr '\\0' d >data");
    const CASES_t vecCase = {
        {"get --ipv4 $URL/404 -H 'X-A: b'", 0, "GETX-A: b"},
        {"get --max-size 65M $URL/huge | wc -c", 0, "64000001"},
        {"get -i $URL/302 | tr '\\n' ' '", 0,
         "1.1 302 Content-Type: a/b Content-Length: 3 Location: http://h/?[2J URL"},
        {"get http://b\u00fccher.example/ --connect-to xn--bcher-kva.example:80:${URL#http://}", 0, "GET"},
        {"get -iL $URL/to/404", 0, "\nURL: http://127.0.0.1:"},
        {"post $URL/ --data c=d", 0, "POSTc=d"},
        {"post $URL/ --data @data | wc -c", 0, "100004"},
        {"post $URL/ --data @- <data | wc -c", 0, "100004"},
        {"get --json $URL/ -o data && cat data", 0, "\"header\": [\n    \"Content-Length: 3\"\n  ]\n}\nGET"},
        {"post $URL/ -o a --data @/dev/fd/2 <&- >&- 2>&-", 0, ""}, // a closed descriptor reads as empty
        {"info $URL/doc --id \"$(printf 'A\\33[2J')\"", 0, "id         A?[2J"},
        {"info $URL/doc --cert --json", 0, "\"id\": \"empCERT\""},
        {"info $URL/doc --json --id B,none", 1, "\"url\": \"u\\u009b\""},
        {"-v info $URL/doc --id B 2>&1", 0, "Have Handled all"},
        {"download $URL/ b --force", 0, "b: done"},
        {"download $URL/ c --size 3 --sha256 $(printf GET | sha256sum | head -c 64 | tr a-f A-F)", 0, "c: done"},
        {"download --json --no-fail $URL/404 d", 0, "\"file\": \"d\",\n    \"result\": \"done\""},
        {"download -q --jobs 1 $URL/ e $URL/cut f && cat f", 0, "cut whole"},
        {"download $URL/404 g $URL/ g2", 4, "g2: done"},
        {"download --retry 2 $URL/busy h", 0, "h: done"},
        {"download -i - <<E && cat i j\n$URL/cut i 9\n \t\n$URL/ j 3 $(printf GET | sha256sum | head -c 64)\r\nE\n", 0,
         "cut wholeGET"},
        {"download --base-url $URL -i - <<E\n$(printf GET | sha256sum | head -c 64) *k l?\nE\n", 0, "k l?: done"},
        {"download --base-url $URL -i - <<E\n" + std::string(64, 'a') + "  m\nE\n", 5, "m: The file has ano"},
        {"doctor $URL/x", 1, "HTTP 200, 3 bytes from 127.0.0.1"},
    };
    CheckEach(m_fnAnswerPath, vecCase);
    EXPECT_EQ(Files(), "a  b  c  d  data  e  f  g2  h  i  j  k l?\n");
}

TEST_F(ToolTest, DownloadFailsIfItsFileIsReplaced)
{
    const std::string strLost = "another process has removed or replaced it";
    const std::string strUntilHeld = "for i in $(seq 100); do " TOOL " download -q ${O#--force} $URL/ d/f 2>&1 | "
                                     "grep -q 'is writing it$' && break; done; B=$(echo d/*.bak); ";
    const CASES_t vecAct = {{"rm $B", 1, strLost},
                            {"mv d moved", 1, strLost},
                            {"mv else $B", 1, strLost},
                            {"ln -sf ../else $B", 1, strLost},
                            {"echo and more >>$B", 1, "another process has written to it"},
                            {TOOL " download -q --force $O $URL/ d/f 2>&1", 0, "another download is writing it\nnew!"}};
    for (const char* pszOptions : {"", "--durable", "--force --size 4"})
    {
        setenv("O", pszOptions, 1);
        for (const auto& [strAct, nStatus, strText] : vecAct)
        {
            CGate tBegun, tGo;
            const auto fnScript = [&](CConnection& tConnection, const REQUEST_t& tRequest)
            {
                if (tRequest.strPath == "/half")
                {
                    tConnection.Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nne");
                    tBegun.Open();
                    tGo.Wait();
                    tConnection.Send("w!");
                    return;
                }
                tGo.Open(tRequest.strPath == "/go" ? 1 : 0);
                tBegun.Wait();
                tConnection.Answer("");
            };
            Shell("rm -rf d moved else; mkdir d; printf else >else");
            CheckEach(fnScript, {{"download -q $O $URL/half d/f & P=$!; " TOOL " get $URL/begun; " + strUntilHeld +
                                      strAct + "; " TOOL " get $URL/go; wait $P && cat d/f",
                                  nStatus, strText}});
        }
    }
}

TEST_F(ToolTest, FetchDownloadsEntriesOfTheFirstReadableDocument)
{
    const std::string strHost = "https://query.veltra.example";
    const std::string strQuery = " --chipset C --cacert " TEST_CERTIFICATES "/ca.pem --query-host ${URL#https://}";
    std::string strDocument = "<emplist>";
    for (const std::string strId : {"good", "there", "short", "missing", "token", ".h", "dir/y", "e\33"})
    {
        strDocument +=
            "<file id='" + strId + "' boot='yes' size='4' version='v1' url='" + strHost + "/" + strId + "'/>";
    }
    strDocument += "<file id='open' size='-4' url='" + strHost + "/open'/></emplist>";
    const auto fnScript = [&](CConnection& tConnection, const REQUEST_t& tRequest)
    {
        const std::string& strPath = tRequest.strPath;
        const bool bToken = tRequest.strHead.find("X-Token: t\r\n") != std::string::npos;
        tConnection.Answer(strPath == "/document" ? strDocument
                           : strPath == "/short"  ? "abc"
                           : strPath != "/openapi/device/auth/query"
                               ? "new!"
                               : "<rsp stat='ok'><rm><queryinfo><notice><server url='" + strHost +
                                     "/broken'/><server url='" + strHost +
                                     "/document'/></notice></queryinfo></rm></rsp>",
                           strPath == "/broken" || strPath == "/missing"                   ? "404 Not Found"
                           : strPath == (bToken ? "/openapi/device/auth/query" : "/token") ? "403 Forbidden"
                           : strPath == "/token" ? "302 Found\r\nLocation: /good"
                                                 : "200 OK");
    };
    CASES_t vecCase = {
        {"servers" + strQuery, 0, strHost + "/broken\n" + strHost + "/document\n"},
        {"servers --json" + strQuery, 0, "[\n  \"" + strHost + "/broken\","},
        {"fetch . ", 2, "--id,--cert,--default"},
        {"fetch nodir --default" + strQuery, 1, "veltra: nodir: No such file or directory"},
        {"fetch . --cert" + strQuery, 1, "/document: the document has no such entries\nveltra: cannot fetch"},
        {"fetch . --id good,none" + strQuery, 1, "/broken: HTTP 404\nveltra: none: the document has no"},
        {"fetch . --id good,there 2>&1" + strQuery + " && cat good there", 0, "  done\nnew!new!"},
        {"fetch . --id short" + strQuery, 5, "failed: The file is smaller than expected\n"},
        {"fetch . --id missing --json" + strQuery, 4, "\"failed\",\n    \"reason\": \"HTTP 404\""},
        {"fetch . --id token -LH 'X-Token: t' --json 2>&1" + strQuery + " && rm token", 0,
         strHost + "/good\",\n    \"status"},
        {"fetch . --id .h --id dir/y" + strQuery, 1, ".h: its identifier is no file name\nveltra: dir/y: its identif"},
    };
    /* A file is present only if the note of it equals the document's entry and the file. */
    const std::string strFetch = TOOL " fetch . --id there" + strQuery + " 2>&1 && cat there";
    const std::string strChange = "--version; touch -r there ref; printf old! >there; touch -r ref there; rm ref; ";
    for (const char* pszAct :
         {"touch there; ", "sed -i s/v1/v2/ .veltra-fetch; ", "head -c 4000000 /dev/zero >>.veltra-fetch; ",
          "printf '{\"there\":[1e999' >.veltra-fetch; ", "rm .veltra-fetch; "})
    {
        vecCase.insert(vecCase.end(), {{strChange + strFetch, 0, "  present\nold!"},
                                       {strChange + pszAct + strFetch, 0, "  done\nnew!"}});
    }
    vecCase.insert(vecCase.end(), {{"fetch . --id open 2>&1" + strQuery, 0, "  done, unchecked\n"},
                                   {"fetch . --id open 2>&1" + strQuery, 0, "  present, unchecked\n"},
                                   {R"(--version; rm open; sed -i 's/"4 [0-9.]*"$/""/' .veltra-fetch; )" TOOL
                                    " fetch . --id open 2>&1" +
                                        strQuery + " && rm open",
                                    0, "  done, unchecked\n"},
                                   {strChange + TOOL " fetch . --default --check -q" + strQuery, 1, "e?: its"}});
    Shell("printf old! >there; printf older >good");
    CheckEach(fnScript, vecCase, true);
    EXPECT_EQ(Files() + Read("there"), ".veltra-fetch  good  there\nnew!");
}

TEST_F(ToolTest, DurableFileSurvivesAPowerCutAfterEachCall)
{
    const std::string strBody(100000, 'b');
    CLoopbackServer tServer([&](CConnection& tConnection, const REQUEST_t&) { tConnection.Answer(strBody); });
    /* Writes and syncs of the new file, its rename to the target, and syncs of the folder. */
    const std::string strOrder = "sed -n 's|^f*write .*/run/new.*|W|p; s|^fsync .*/run/new.*|S|p; "
                                 "s|^rename .*/run/new$|R|p; s|^fsync .*/run$|F|p' ../log | tr -d '\\n' >../order";
    const std::string strDurable = "W+S[SF]*R[SF]*F"; // the data before the name, and the name before the end
    for (const auto& [strOptions, strExpected] : std::map<std::string, std::string>{
             {"--durable", strDurable}, {"--durable --size 100000", strDurable}, {"", "W+R"}})
    {
        const std::string strSpy = "CALLS_LOG=../log ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" CALLS " ";
        EXPECT_EQ(Shell(strSpy + TOOL " download -q " + strOptions + " " + tServer.Url() + " $PWD/new"), 0);
        EXPECT_EQ(Shell(strOrder), 0);
        EXPECT_TRUE(std::regex_match(Read("../order"), std::regex(strExpected)))
            << strOptions << ": " << Read("../log");
        EXPECT_TRUE(Read("new") == strBody);
        Shell("rm ../log new");
    }
}

} // namespace
