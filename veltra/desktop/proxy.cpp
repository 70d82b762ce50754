#include "veltra/desktop/proxy.h"

#include <algorithm>
#include <curl/curl.h>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>

namespace WQCurl
{

namespace
{

/** @return true for success @throw std::bad_alloc without memory */
bool Check(CURLUcode eResult)
{
    if (eResult == CURLUE_OUT_OF_MEMORY)
    {
        throw std::bad_alloc();
    }
    return eResult == CURLUE_OK;
}

/** A URL in the hands of libcurl's parser. */
class CUrl
{
public:
    CUrl()
    {
        if (m_pUrl == nullptr)
        {
            throw std::bad_alloc();
        }
    }

    /** Sets a part; null removes it. @return false for a text that cannot be parsed */
    bool Set(CURLUPart ePart, const char* pszText)
    {
        return Check(curl_url_set(m_pUrl.get(), ePart, pszText, CURLU_NON_SUPPORT_SCHEME));
    }

    /**
     * Reads a part. A part that the URL does not have leaves strPart as it is.
     * @param eMissing libcurl's code for a part that the URL does not have
     * @return false for a part that cannot be read: decoded, it would contain control characters
     */
    bool Get(CURLUPart ePart, std::string& strPart, CURLUcode eMissing = CURLUE_OK, unsigned int nFlags = 0) const
    {
        char* pszPart = nullptr;
        const CURLUcode eResult = curl_url_get(m_pUrl.get(), ePart, &pszPart, nFlags);
        const std::unique_ptr<char, decltype(&curl_free)> pPart(pszPart, &curl_free);
        const bool bFound = Check(eResult);
        if (bFound)
        {
            strPart = pszPart;
        }
        return bFound || eResult == eMissing;
    }

    /** Reads a part as it is, percent-encoded. @return false if decoding it gives control characters */
    bool GetEncoded(CURLUPart ePart, std::string& strPart, CURLUcode eMissing) const
    {
        return Get(ePart, strPart, eMissing, CURLU_URLDECODE) && Get(ePart, strPart, eMissing);
    }

private:
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> m_pUrl{curl_url(), &curl_url_cleanup};
};

bool IsSupported(std::string_view strScheme)
{
    constexpr std::string_view SCHEMES[] = {"http", "socks4", "socks4a", "socks5", "socks5h"};
    const bool bHttps = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTPS_PROXY) != 0;
    return (bHttps && strScheme == "https") ||
           std::find(std::begin(SCHEMES), std::end(SCHEMES), strScheme) != std::end(SCHEMES);
}

} // namespace

bool ParseProxy(const std::string& strText, PROXY_t& tProxy)
{
    /* Left to guess, libcurl takes the scheme from the host's name: "ftp.example:3128" would be an FTP server. */
    const std::string strUrl = strText.find("://") == std::string::npos ? "http://" + strText : strText;
    CUrl tUrl;
    std::string strScheme;
    std::string strUser;
    std::string strPassword;
    std::string strGiven;
    const bool bRead = strUrl.find('\0') == std::string::npos && tUrl.Set(CURLUPART_URL, strUrl.c_str()) &&
                       tUrl.Get(CURLUPART_SCHEME, strScheme) && IsSupported(strScheme) &&
                       tUrl.GetEncoded(CURLUPART_USER, strUser, CURLUE_NO_USER) &&
                       tUrl.GetEncoded(CURLUPART_PASSWORD, strPassword, CURLUE_NO_PASSWORD) &&
                       tUrl.Set(CURLUPART_USER, nullptr) && tUrl.Set(CURLUPART_PASSWORD, nullptr) &&
                       tUrl.Get(CURLUPART_URL, strGiven);
    if (!strUser.empty() || !strPassword.empty())
    {
        tProxy.strUserPassword = strUser + ":" + strPassword;
    }
    /* A path, query or fragment is refused: in "http://user:80#word@host" it is part of a password that is not encoded,
     * and the host is not the one that is meant. */
    return bRead && tUrl.Set(CURLUPART_PATH, nullptr) && tUrl.Set(CURLUPART_QUERY, nullptr) &&
           tUrl.Set(CURLUPART_FRAGMENT, nullptr) && tUrl.Get(CURLUPART_URL, tProxy.strUrl) && tProxy.strUrl == strGiven;
}

} // namespace WQCurl
