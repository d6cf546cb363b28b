/*
 * Defines constant Chinese texts: a terms-of-use agreement split into lines, and two error tables
 * read by position. The error tables run in parallel, so one index picks a title and the message
 * that belongs to it. The agreement is plain wide text, while the error entries point at
 * letter-pair encodings that must be decoded before they are readable.
 */
#include "wexa_tables.h"

#include "wexa_codec.h"

namespace WEXA {

// Each element brings its own line end, and the last one of a section has a second \r\n for the
// blank line, so the elements can be joined without separators. Long lines are adjacent literals
// that the compiler merges; a comma lost between two elements would merge them too and leave a
// null pointer at the end of the array.
constinit const wchar_t* const gMyAgreement[giAgreementLineLen] = {
    L"Zendro寬頻測速軟體使用條款\r\n\r\n",
    L"歡迎使用Zendro寬頻測速軟體（以下簡稱「本軟體」）。本軟體由Zendro寬頻服務股份有限公司（以下簡"
    L"稱「本公司」）開發並提供，用以量測您的寬頻連線速率。\r\n",
    L"當您點選「同意」並開始測試，即表示您已閱讀、瞭解並同意接受本條款之全部內容；如您不同意，請勿"
    L"使用本軟體。\r\n\r\n",

    L"第一條\t服務內容\r\n",
    L"本軟體透過本公司之測速伺服器，量測您的下載與上傳速率，並將結果顯示於畫面。\r\n",
    L"測試結果受您的電腦效能、無線網路品質、同時使用之其他程式及網際網路狀況等因素影響，僅供參考。"
    L"\r\n",
    L"本公司得視需要調整測試方式、測試時間及測試伺服器，恕不另行通知。\r\n\r\n",

    L"第二條\t資料蒐集\r\n",
    L"為完成測試及分析連線品質，本軟體會蒐集您的作業系統版本、處理器、記憶體、磁碟剩餘空間及電源狀"
    L"態等電腦資訊。\r\n",
    L"本軟體亦會蒐集網路介面名稱、連線速率、MTU、本機位址、對外位址及網路服務業者名稱等網路資訊。\r"
    L"\n",
    L"上述資料連同測試結果，將傳送至本公司之測速平台。\r\n",
    L"本軟體不會讀取您電腦中的個人檔案、帳號密碼或瀏覽紀錄。\r\n\r\n",

    L"第三條\t資料使用\r\n",
    L"本公司蒐集之資料僅用於測速結果之統計、服務品質之改善及客戶服務之查詢。\r\n",
    L"除法令另有規定或經主管機關依法要求外，本公司不會將可識別您身分之資料提供予第三人。\r\n",
    L"統計分析後之資料，以無法識別個人之方式呈現時，本公司得公開或作其他合法運用。\r\n\r\n",

    L"第四條\t使用者義務\r\n",
    L"您應以正常方式使用本軟體，不得以任何方式干擾、破壞或癱瘓測速伺服器及其相關系統。\r\n",
    L"您不得對本軟體進行反組譯、反編譯或其他還原工程，亦不得修改後再行散布。\r\n",
    L"您不得以自動化程式大量或頻繁執行測試，致影響其他使用者之權益。\r\n",
    L"如您違反本條規定，本公司得停止您使用本軟體之權利。\r\n\r\n",

    L"第五條\t網路流量\r\n",
    L"測試期間本軟體將傳送及接收大量資料，可能產生數百MB以上之網路流量。\r\n",
    L"如您使用依流量計費之連線，所產生之費用應由您自行負擔。\r\n",
    L"建議您於測試時暫停其他下載、影音串流或線上遊戲，以免影響測試結果。\r\n\r\n",

    L"第六條\t智慧財產權\r\n",
    L"本軟體之程式、畫面、圖像及文字等內容，其著作權及其他智慧財產權均屬本公司或其授權人所有。\r\n",
    L"本公司僅授權您於個人電腦上非專屬、不可轉讓地使用本軟體。\r\n",
    L"未經本公司書面同意，您不得重製、出租、出售或以其他方式提供本軟體予他人。\r\n\r\n",

    L"第七條\t免責聲明\r\n",
    L"本軟體係依現狀提供，本公司不保證本軟體完全無錯誤或不會中斷。\r\n",
    L"測試結果不代表本公司對連線速率之保證，亦不得作為契約速率之唯一認定依據。\r\n",
    L"因使用或無法使用本軟體所生之任何直接或間接損害，除因本公司之故意或重大過失所致者外，本公司不"
    L"負賠償責任。\r\n",
    L"因天災、停電、網路中斷或其他不可抗力所致之測試失敗，本公司不負任何責任。\r\n\r\n",

    L"第八條\t版本更新\r\n",
    L"本公司得隨時發布本軟體之新版本，以修正錯誤或增加功能。\r\n",
    L"當您使用之版本低於本公司規定之最低版本時，本軟體將提示您下載新版本，並可能無法繼續測試。\r\n",
    L"新版本適用本條款；本條款如有修訂，以新版本所附之條款為準。\r\n\r\n",

    L"第九條\t服務單號\r\n",
    L"您向本公司客服中心申告連線問題時，客服人員可能提供服務單號。\r\n",
    L"您輸入之服務單號將連同測試結果傳送至本公司，以便客服人員查詢及處理您的申告。\r\n",
    L"請勿輸入非本公司提供之號碼或他人之服務單號。\r\n\r\n",

    L"第十條\t條款之修訂\r\n",
    L"本公司得視業務需要或法令變更修訂本條款。\r\n",
    L"修訂後之條款將於本軟體或本公司網站公告，不另行個別通知。\r\n",
    L"修訂公告後您繼續使用本軟體者，視為同意修訂後之條款。\r\n",
    L"如您不同意修訂內容，應立即停止使用本軟體。\r\n\r\n",

    L"第十一條\t準據法及管轄\r\n",
    L"本條款之解釋與適用，以中華民國法律為準據法。\r\n",
    L"因本條款所生之爭議，雙方應先本誠信原則協商解決。\r\n",
    L"協商不成而涉訟時，雙方同意以臺灣臺北地方法院為第一審管轄法院。\r\n\r\n",
};

namespace {

// Encoded at compile time: only the letter-pair form reaches the program.
constexpr LetterPairText kTitleGeneric("Zendro測速軟體");
constexpr LetterPairText kMsgGeneric("測試發生錯誤，請稍後再試。");
constexpr LetterPairText kTitleWanIp("無法取得對外位址");
constexpr LetterPairText
    kMsgWanIp("無法取得您的對外IPv4或IPv6位址，請確認網路連線正常後再重新測試。");
constexpr LetterPairText kTitleNic("網路未連線");
constexpr LetterPairText
    kMsgNic("找不到已啟用的網路介面，請確認網路線或無線網路已連線後再執行本軟體。");
constexpr LetterPairText kTitlePermission("無法進行測試");
constexpr LetterPairText
    kMsgPermission("您目前沒有測試權限，請確認您使用的是Zendro寬頻連線，或洽詢客服中心。");

} // namespace

// Positions 7, 8 and 10 have their own titles (external address, network interface, permission);
// the other positions share the generic one. The pointers stay valid for the whole run because the
// encoded texts have static storage. Too few entries would still compile and leave null pointers
// at the end.
constinit const char* const AsErrTitle[iErrTableLen] = {
    kTitleGeneric.c_str(), kTitleGeneric.c_str(), kTitleGeneric.c_str(),    kTitleGeneric.c_str(),
    kTitleGeneric.c_str(), kTitleGeneric.c_str(), kTitleGeneric.c_str(),    kTitleWanIp.c_str(),
    kTitleNic.c_str(),     kTitleGeneric.c_str(), kTitlePermission.c_str(), kTitleGeneric.c_str(),
    kTitleGeneric.c_str(), kTitleGeneric.c_str(),
};

// Must keep the order of AsErrTitle: index 8, for example, pairs kTitleNic with kMsgNic. Moving an
// entry in one table alone would show a title over the wrong message.
constinit const char* const AsErrMsg[iErrTableLen] = {
    kMsgGeneric.c_str(), kMsgGeneric.c_str(), kMsgGeneric.c_str(),    kMsgGeneric.c_str(),
    kMsgGeneric.c_str(), kMsgGeneric.c_str(), kMsgGeneric.c_str(),    kMsgWanIp.c_str(),
    kMsgNic.c_str(),     kMsgGeneric.c_str(), kMsgPermission.c_str(), kMsgGeneric.c_str(),
    kMsgGeneric.c_str(), kMsgGeneric.c_str(),
};

} // namespace WEXA
