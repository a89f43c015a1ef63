#include "DownloadText.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "EngineCommon.h"

std::string FormatSpeed(uint32_t v)
{
    char text[64];
    if (v < 1024)
        snprintf(text, sizeof text, "%uB/s", v);
    else if (v < 10240)
        snprintf(text, sizeof text, "%.02fK/s", v / 1024.0);
    else if (v < 102400)
        snprintf(text, sizeof text, "%.01fK/s", v / 1024.0);
    else if (v < 838860)
        snprintf(text, sizeof text, "%uK/s", v / 1024);
    else if (v < 10485760)
        snprintf(text, sizeof text, "%.02fM/s", v / 1048576.0);
    else if (v < 104857600)
        snprintf(text, sizeof text, "%.01fM/s", v / 1048576.0);
    else
        snprintf(text, sizeof text, "%uM/s", v / 1048576);
    return text;
}

std::string DownloadReasonText(const std::string& engineText)
{
    if (engineText.empty())
        return std::string();
    if (engineText.compare(0, strlen(kReasonHttpStatus), kReasonHttpStatus) == 0) {
        std::string status;
        for (size_t i = strlen(kReasonHttpStatus);
             i < engineText.size() && isdigit(static_cast<unsigned char>(engineText[i])); ++i)
            status += engineText[i];
        return "服务器返回错误" + status;
    }
    static const struct {
        const char* phrase;
        const char* words;
    } kReasons[] = {
        {kReasonConnectionRefused, "无法连接服务器"},
        {kReasonHostNotFound, "找不到服务器"},
        {kReasonTimedOut, "服务器无响应"},
        {kReasonNetwork, "网络错误"},
        {kReasonBadAnswer, "服务器返回的数据有误"},
        {kReasonFileChanged, "服务器上的文件已更新"},
        {kReasonNoSpace, "磁盘空间不足"},
        {kReasonCannotWrite, "无法写入文件"},
        {kReasonTargetBusy, "另一个下载正在写入此文件"},
        {kReasonDataFileChanged, "下载的文件被其他程序改动"},
        {kReasonMirrorsDiffer, "各下载服务器上的文件不一致"},
        {kReasonCannotResume, "服务器连接中断且不支持续传"},
        {kReasonTooManyRedirects, "重定向次数过多"},
        {kReasonBadRedirect, "重定向到不支持的地址"},
        {kReasonInsecureRedirect, "重定向到不安全的地址"},
        {kReasonNoSize, "服务器未提供文件大小"},
        {kReasonWrongRange, "服务器返回的数据范围有误"},
        {kReasonProxyUnreachable, "无法连接代理服务器"},
        {kReasonProxyRefused, "代理服务器拒绝了请求"},
        {kReasonProxyAuth, "代理服务器要求身份验证"},
        {kReasonCertificate, "下载服务器的证书不受信任"},
        {kReasonSecureConnection, "无法与下载服务器建立安全连接"},
        {kReasonTooSlow, "下载服务器速度过慢"},
        {kReasonHeaderTooLarge, "服务器返回的数据有误"},
        {kReasonBadPiece, "下载的数据校验失败"},
        {kReasonBadPieceMirror, "下载服务器发送的数据已损坏"},
        {kReasonPieceUnservable, "所有下载服务器的数据均未通过校验"},
        {kReasonBadPieceList, "安装包的校验信息与文件不符"},
    };
    // A write refused for want of permission says so.
    const std::string refused = std::string(kReasonCannotWrite) + ": " + kReasonPermission;
    if (engineText.compare(0, refused.size(), refused) == 0)
        return "没有写入权限";
    for (const auto& reason : kReasons) {
        if (engineText.compare(0, strlen(reason.phrase), reason.phrase) == 0)
            return reason.words;
    }
    return "下载出错";
}

std::string DownloadNoteText(const std::string& engineText)
{
    const size_t n = strlen(kReportAskedWait);
    if (engineText.compare(0, n, kReportAskedWait) != 0)
        return std::string();
    std::string seconds;
    for (size_t i = n + 1; i < engineText.size() && isdigit(static_cast<unsigned char>(engineText[i])); ++i)
        seconds += engineText[i];
    return seconds.empty() ? "服务器繁忙，稍后继续" : "服务器繁忙，" + seconds + "秒后继续";
}
