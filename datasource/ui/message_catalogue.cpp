/*
 * Holds the user-interface texts in nine languages and decides which language applies. The
 * language comes from the profile or, failing that, from the system's language identifier, and is
 * passed around as a numeric code. A text lookup turns that code into a column of the table and
 * takes the row by the message's number. A code without a column falls back to the English column,
 * and the code page and default size unit fall back the same way, so the three stay consistent.
 * The functions here keep no state between calls, so they can be called in any order.
 */
#include "datasource/ui/message_catalogue.h"

#include "platform/application.h"
#include "platform/language.h"
#include "platform/text.h"

namespace lumo {

using enum MessageId;

// Columns: English, French, German, Italian, Spanish, Swedish, Traditional Chinese, Simplified
// Chinese, Japanese.
const MessageRow kMessageCatalogue[kMessageCount] = {
    {MsgCalibrationDone,
     {"Scanner calibration successfully completed.\n\n",
      "L'étalonnage du scanner s'est terminé avec succès.\n\n",
      "Die Kalibrierung des Scanners wurde erfolgreich abgeschlossen.\n\n",
      "La calibrazione dello scanner è stata completata correttamente.\n\n",
      "La calibración del escáner se ha completado correctamente.\n\n",
      "Kalibreringen av skannern har slutförts.\n\n", "掃描器校正已成功完成。\n\n",
      "扫描仪校准已成功完成。\n\n", "スキャナのキャリブレーションが正常に完了しました。\n\n"}},
    {MsgCalibrationFailed,
     {"The calibration process failed.\n\nCheck if the Calibration Paper is inserted properly and "
      "the scanner is ready.",
      "L'étalonnage a échoué.\n\nVérifiez que la feuille d'étalonnage est correctement insérée et "
      "que le scanner est prêt.",
      "Die Kalibrierung ist fehlgeschlagen.\n\nPrüfen Sie, ob das Kalibrierblatt richtig eingelegt "
      "und der Scanner bereit ist.",
      "La calibrazione non è riuscita.\n\nVerificare che il foglio di calibrazione sia inserito "
      "correttamente e che lo scanner sia pronto.",
      "El proceso de calibración ha fallado.\n\nCompruebe que la hoja de calibración está bien "
      "insertada y que el escáner está preparado.",
      "Kalibreringen misslyckades.\n\nKontrollera att kalibreringsarket är rätt isatt och att "
      "skannern är klar.",
      "校正失敗。\n\n請檢查校正紙是否已正確放入，以及掃描器是否已就緒。",
      "校准失败。\n\n请检查校准纸是否已正确放入，以及扫描仪是否已就绪。",
      "キャリブレーションに失敗しました。\n\nキャリブレーション用紙が正しくセットされ、スキャナの"
      "準備ができているか確認してください。"}},
    {MsgNoCommunication,
     {"Unable to communicate with the scanner.\n\nPlease check that the scanner cable is properly "
      "connected to the scanner and the computer.",
      "Impossible de communiquer avec le scanner.\n\nVérifiez que le câble du scanner est "
      "correctement branché au scanner et à l'ordinateur.",
      "Keine Verbindung zum Scanner.\n\nBitte prüfen Sie, ob das Scannerkabel richtig mit dem "
      "Scanner und dem Computer verbunden ist.",
      "Impossibile comunicare con lo scanner.\n\nVerificare che il cavo dello scanner sia "
      "collegato correttamente allo scanner e al computer.",
      "No se puede establecer comunicación con el escáner.\n\nCompruebe que el cable del escáner "
      "está bien conectado al escáner y al ordenador.",
      "Det går inte att kommunicera med skannern.\n\nKontrollera att skannerkabeln är ordentligt "
      "ansluten till skannern och datorn.",
      "無法與掃描器通訊。\n\n請檢查掃描器的連接線是否已正確連接到掃描器和電腦。",
      "无法与扫描仪通信。\n\n请检查扫描仪的连接线是否已正确连接到扫描仪和计算机。",
      "スキャナと通信できません。\n\nスキャナのケーブルがスキャナとコンピュータに正しく接続されて"
      "いるか確認してください。"}},
    {MsgPaperNotFed,
     {"Scanning is aborted due to paper not feed properly!",
      "Numérisation interrompue : le papier n'a pas été entraîné correctement !",
      "Scanvorgang abgebrochen, da das Papier nicht richtig eingezogen wurde!",
      "Scansione interrotta: la carta non è stata alimentata correttamente!",
      "¡Escaneado cancelado porque el papel no ha entrado correctamente!",
      "Skanningen avbröts eftersom papperet inte matades in korrekt!",
      "紙張未正確送入，掃描已中止！", "纸张未正确送入，扫描已中止！",
      "用紙が正しく送られなかったため、スキャンを中止しました。"}},
    {MsgNoPaper,
     {"Scanning is aborted due to no paper detected!",
      "Numérisation interrompue : aucun papier détecté !",
      "Scanvorgang abgebrochen, da kein Papier erkannt wurde!",
      "Scansione interrotta: nessuna carta rilevata!",
      "¡Escaneado cancelado porque no se ha detectado papel!",
      "Skanningen avbröts eftersom inget papper upptäcktes!", "未偵測到紙張，掃描已中止！",
      "未检测到纸张，扫描已中止！", "用紙が検出されなかったため、スキャンを中止しました。"}},
    {MsgAbortedByUser,
     {"Scanning is aborted by user!", "Numérisation interrompue par l'utilisateur !",
      "Scanvorgang vom Benutzer abgebrochen!", "Scansione interrotta dall'utente!",
      "¡Escaneado cancelado por el usuario!", "Skanningen avbröts av användaren!",
      "使用者已中止掃描！", "用户已中止扫描！", "ユーザーによってスキャンが中止されました。"}},
    {MsgPaperJam,
     {"Scanning is aborted due to paper jammed!", "Numérisation interrompue : bourrage papier !",
      "Scanvorgang abgebrochen wegen Papierstau!",
      "Scansione interrotta: inceppamento della carta!",
      "¡Escaneado cancelado por un atasco de papel!",
      "Skanningen avbröts på grund av pappersstopp!", "發生卡紙，掃描已中止！",
      "发生卡纸，扫描已中止！", "紙詰まりのため、スキャンを中止しました。"}},
    {MsgDiskFull,
     {"Scanning is aborted due to out of disk space or disk damaged!",
      "Numérisation interrompue : espace disque insuffisant ou disque endommagé !",
      "Scanvorgang abgebrochen: nicht genügend Speicherplatz oder Datenträger beschädigt!",
      "Scansione interrotta: spazio su disco insufficiente o disco danneggiato!",
      "¡Escaneado cancelado por falta de espacio en disco o disco dañado!",
      "Skanningen avbröts på grund av för lite diskutrymme eller skadad disk!",
      "磁碟空間不足或磁碟損壞，掃描已中止！", "磁盘空间不足或磁盘损坏，扫描已中止！",
      "ディスクの空き容量不足またはディスクの破損のため、スキャンを中止しました。"}},
    {MsgPortBusy,
     {"Scanning is aborted due to I/O port busy!", "Numérisation interrompue : port d'E/S occupé !",
      "Scanvorgang abgebrochen, da der E/A-Anschluss belegt ist!",
      "Scansione interrotta: porta di I/O occupata!",
      "¡Escaneado cancelado porque el puerto de E/S está ocupado!",
      "Skanningen avbröts eftersom I/O-porten är upptagen!", "I/O 連接埠忙碌中，掃描已中止！",
      "I/O 端口忙，扫描已中止！", "I/O ポートが使用中のため、スキャンを中止しました。"}},
    {MsgOutOfMemory,
     {"Scanning is aborted due to out of memory!",
      "Numérisation interrompue : mémoire insuffisante !",
      "Scanvorgang abgebrochen wegen Speichermangel!",
      "Scansione interrotta: memoria insufficiente!", "¡Escaneado cancelado por falta de memoria!",
      "Skanningen avbröts på grund av för lite minne!", "記憶體不足，掃描已中止！",
      "内存不足，扫描已中止！", "メモリ不足のため、スキャンを中止しました。"}},
    {TitleCustomSize,
     {"Specify Paper Size", "Définir le format du papier", "Papierformat festlegen",
      "Specifica formato carta", "Especificar tamaño de papel", "Ange pappersstorlek",
      "指定紙張大小", "指定纸张大小", "用紙サイズの指定"}},
    {LabelWidth,
     {"Width", "Largeur", "Breite", "Larghezza", "Ancho", "Bredd", "寬度", "宽度", "幅"}},
    {LabelHeight, {"Height", "Hauteur", "Höhe", "Altezza", "Alto", "Höjd", "高度", "高度", "高さ"}},
    {LabelLanguage,
     {"Language", "Langue", "Sprache", "Lingua", "Idioma", "Språk", "語言", "语言", "言語"}},
    {ButtonCancel,
     {"Cancel", "Annuler", "Abbrechen", "Cancella", "Cancelar", "Avbryt", "取消", "取消",
      "キャンセル"}},
    {ButtonOk, {"OK", "OK", "OK", "OK", "Aceptar", "OK", "確定", "确定", "OK"}},
    {TitleCalibration,
     {"Scanner Calibration", "Étalonnage du scanner", "Scannerkalibrierung",
      "Calibrazione dello scanner", "Calibración del escáner", "Kalibrering av skanner",
      "掃描器校正", "扫描仪校准", "スキャナのキャリブレーション"}},
    {TextCalibrationWhy,
     {"You have to calibrate the scanner to ensure that images are scanned in correctly.\nThis "
      "dialog box will show up periodically to remind you to perform calibration. ",
      "Vous devez étalonner le scanner pour que les images soient numérisées correctement.\nCette "
      "boîte de dialogue s'affichera régulièrement pour vous rappeler d'effectuer l'étalonnage. ",
      "Sie müssen den Scanner kalibrieren, damit Bilder korrekt gescannt werden.\nDieses "
      "Dialogfeld erscheint regelmäßig, um Sie an die Kalibrierung zu erinnern. ",
      "È necessario calibrare lo scanner perché le immagini vengano acquisite correttamente.\n"
      "Questa finestra di dialogo verrà visualizzata periodicamente per ricordare di eseguire la "
      "calibrazione. ",
      "Debe calibrar el escáner para que las imágenes se escaneen correctamente.\nEste cuadro de "
      "diálogo aparecerá periódicamente para recordarle que realice la calibración. ",
      "Du måste kalibrera skannern för att bilderna ska skannas in korrekt.\nDen här dialogrutan "
      "visas med jämna mellanrum för att påminna dig om att kalibrera. ",
      "您必須校正掃描器，才能確保影像正確掃描。\n此對話方塊會定期出現，提醒您執行校正。 ",
      "您必须校准扫描仪，才能确保图像正确扫描。\n此对话框会定期出现，提醒您执行校准。 ",
      "画像を正しくスキャンするには、スキャナのキャリブレーションを行う必要があります。\nこの"
      "ダイアログボックスは、キャリブレーションを促すために定期的に表示されます。 "}},
    {TextCalibrationHow,
     {"To calibrate now, place the calibration sheet on the scanner, and then click 'OK'. "
      "Calibration may take up to 1 minute.\n\nTo skip calibration, click 'Cancel'.",
      "Pour étalonner maintenant, placez la feuille d'étalonnage sur le scanner, puis cliquez sur "
      "« OK ». L'étalonnage peut durer jusqu'à 1 minute.\n\nPour ignorer l'étalonnage, cliquez sur "
      "« Annuler ».",
      "Um jetzt zu kalibrieren, legen Sie das Kalibrierblatt in den Scanner ein und klicken Sie "
      "auf "
      "'OK'. Die Kalibrierung kann bis zu 1 Minute dauern.\n\nUm die Kalibrierung zu "
      "überspringen, klicken Sie auf 'Abbrechen'.",
      "Per calibrare ora, inserire il foglio di calibrazione nello scanner e fare clic su 'OK'. La "
      "calibrazione può richiedere fino a 1 minuto.\n\nPer saltare la calibrazione, fare clic su "
      "'Cancella'.",
      "Para calibrar ahora, coloque la hoja de calibración en el escáner y haga clic en "
      "'Aceptar'. La calibración puede tardar hasta 1 minuto.\n\nPara omitir la calibración, haga "
      "clic en 'Cancelar'.",
      "Om du vill kalibrera nu lägger du kalibreringsarket i skannern och klickar på 'OK'. "
      "Kalibreringen kan ta upp till 1 minut.\n\nOm du vill hoppa över kalibreringen klickar du "
      "på 'Avbryt'.",
      "若要立即校正，請將校正紙放入掃描器，然後按一下「確定」。校正最多可能需要 1 分鐘。\n\n若要"
      "略過校正，請按一下「取消」。",
      "若要立即校准，请将校准纸放入扫描仪，然后单击“确定”。校准最多可能需要 1 分钟。\n\n若要"
      "跳过校准，请单击“取消”。",
      "今すぐキャリブレーションを行うには、キャリブレーション用紙をスキャナにセットして [OK] を"
      "クリックしてください。キャリブレーションには最大 1 分かかります。\n\nキャリブレーションを"
      "省略するには、[キャンセル] をクリックしてください。"}},
    {LabelBlackWhite,
     {"Black/White (1 bit)", "Noir et blanc (1 bit)", "Schwarzweiß (1 Bit)",
      "Bianco e nero (1 bit)", "Blanco y negro (1 bit)", "Svartvitt (1 bit)", "黑白 (1 位元)",
      "黑白 (1 位)", "白黒 (1 ビット)"}},
    {LabelGray,
     {"Gray Scale (8 bits)", "Niveaux de gris (8 bits)", "Graustufen (8 Bit)",
      "Scala di grigi (8 bit)", "Escala de grises (8 bits)", "Gråskala (8 bitar)", "灰階 (8 位元)",
      "灰度 (8 位)", "グレースケール (8 ビット)"}},
    {LabelColor,
     {"True Color (24 bits)", "Couleurs vraies (24 bits)", "Echtfarben (24 Bit)",
      "Colori reali (24 bit)", "Color verdadero (24 bits)", "Äkta färg (24 bitar)",
      "全彩 (24 位元)", "真彩色 (24 位)", "フルカラー (24 ビット)"}},
    {LabelResolution,
     {"Resolution:", "Résolution :", "Auflösung:", "Risoluzione:", "Resolución:", "Upplösning:",
      "解析度：", "分辨率：", "解像度:"}},
    {LabelPaperSize,
     {"Paper Size:", "Format du papier :", "Papierformat:", "Formato carta:", "Tamaño del papel:",
      "Pappersstorlek:", "紙張大小：", "纸张大小：", "用紙サイズ:"}},
    {LabelBrightness,
     {"Brightness", "Luminosité", "Helligkeit", "Luminosità", "Brillo", "Ljusstyrka", "亮度",
      "亮度", "明るさ"}},
    {LabelContrast,
     {"Contrast", "Contraste", "Kontrast", "Contrasto", "Contraste", "Kontrast", "對比", "对比度",
      "コントラスト"}},
    // Translated for Traditional Chinese and Japanese only.
    {LabelThreshold,
     {"Threshold", "Threshold", "Threshold", "Threshold", "Threshold", "Threshold", "臨界值",
      "Threshold", "しきい値"}},
    {ButtonDefault,
     {"Default", "Par défaut", "Standard", "Predefinito", "Predeterminado", "Standard", "預設值",
      "默认值", "既定値"}},
    {ButtonCalibrate,
     {"Calibrate...", "Étalonner...", "Kalibrieren...", "Calibra...", "Calibrar...", "Kalibrera...",
      "校正...", "校准...", "キャリブレーション..."}},
    {ButtonScan,
     {"Scan", "Numériser", "Scannen", "Scansione", "Escanear", "Skanna", "掃描", "扫描",
      "スキャン"}},
    {ButtonRetry,
     {"Retry", "Réessayer", "Wiederholen", "Riprova", "Reintentar", "Försök igen", "重試", "重试",
      "再試行"}},
    {LabelPhoto4x6,
     {"Large Photo Size (4\" x 6\")", "Grand format photo (4\" x 6\")",
      "Großes Fotoformat (4\" x 6\")", "Formato foto grande (4\" x 6\")",
      "Tamaño de foto grande (4\" x 6\")", "Stort fotoformat (4\" x 6\")", "大尺寸相片 (4\" x 6\")",
      "大尺寸照片 (4\" x 6\")", "大きい写真サイズ (4\" x 6\")"}},
    {LabelPhoto3x5,
     {"Photo Size (3\" x 5\")", "Format photo (3\" x 5\")", "Fotoformat (3\" x 5\")",
      "Formato foto (3\" x 5\")", "Tamaño de foto (3\" x 5\")", "Fotoformat (3\" x 5\")",
      "相片尺寸 (3\" x 5\")", "照片尺寸 (3\" x 5\")", "写真サイズ (3\" x 5\")"}},
    {LabelCardLandscape,
     {"Business Card (Landscape)", "Carte de visite (paysage)", "Visitenkarte (Querformat)",
      "Biglietto da visita (orizzontale)", "Tarjeta de visita (horizontal)", "Visitkort (liggande)",
      "名片 (橫向)", "名片 (横向)", "名刺 (横)"}},
    {LabelCardPortrait,
     {"Business Card (Portrait)", "Carte de visite (portrait)", "Visitenkarte (Hochformat)",
      "Biglietto da visita (verticale)", "Tarjeta de visita (vertical)", "Visitkort (stående)",
      "名片 (直向)", "名片 (纵向)", "名刺 (縦)"}},
    {LabelImageType,
     {"Image Type:", "Type d'image :", "Bildtyp:", "Tipo di immagine:", "Tipo de imagen:",
      "Bildtyp:", "影像類型：", "图像类型：", "画像の種類:"}},
    {LabelCustom,
     {"Custom", "Personnalisé", "Benutzerdefiniert", "Personalizzato", "Personalizado", "Anpassad",
      "自訂", "自定义", "カスタム"}},
    {LabelDefaultSize,
     {"Set to default size (100 x 148 mm)", "Rétablir le format par défaut (100 x 148 mm)",
      "Auf Standardgröße setzen (100 x 148 mm)", "Imposta il formato predefinito (100 x 148 mm)",
      "Restablecer el tamaño predeterminado (100 x 148 mm)",
      "Återställ standardstorlek (100 x 148 mm)", "設為預設大小 (100 x 148 mm)",
      "设为默认大小 (100 x 148 mm)", "標準サイズに設定 (100 x 148 mm)"}},
    {MsgInsertCard,
     {"Please insert card properly.", "Veuillez insérer la carte correctement.",
      "Bitte legen Sie die Karte richtig ein.", "Inserire correttamente il biglietto.",
      "Inserte la tarjeta correctamente.", "Sätt i kortet ordentligt.", "請正確放入名片。",
      "请正确放入名片。", "カードを正しくセットしてください。"}},
    // Translated for Traditional Chinese only.
    {MsgPlaceSecondSide,
     {"Please place second side of card onto the scanner now.",
      "Please place second side of card onto the scanner now.",
      "Please place second side of card onto the scanner now.",
      "Please place second side of card onto the scanner now.",
      "Please place second side of card onto the scanner now.",
      "Please place second side of card onto the scanner now.",
      "請立即將名片的第二面放到掃描器上。",
      "Please place second side of card onto the scanner now.",
      "Please place second side of card onto the scanner now."}},
    {LabelTwoSides,
     {"Scan two sides (front and back)", "Scan two sides (front and back)",
      "Scan two sides (front and back)", "Scan two sides (front and back)",
      "Scan two sides (front and back)", "Scan two sides (front and back)", "掃描雙面 (正面與背面)",
      "Scan two sides (front and back)", "Scan two sides (front and back)"}},
    {LabelBusinessCard,
     {"Business Card", "Carte de visite", "Visitenkarte", "Biglietto da visita",
      "Tarjeta de visita", "Visitkort", "名片", "名片", "名刺"}},
};

namespace {

// The catalogue is addressed by code minus 1210 over 17 slots; codes between the nine have no
// column (-1).
constexpr LanguageCode kFirstSlot = 1210;
// Indexed by code minus 1210; the value is a column in the order given above the table. For
// example, code 1215 is slot 5, which holds 2, the German column, while 1211 is slot 1 and holds
// -1. Values from 0 up must stay below the number of texts in a row, because CatalogueText uses
// them as an index unchecked. A new language needs a text at the same column in every row, its
// slot here and, if 1252 does not suit it, a case in CodePageOf.
constexpr int kSlotColumn[17] = {0, -1, -1, -1, 1, 2, 3, -1, -1, 4, 5, 6, 7, 8, -1, -1, -1};

// Returns -1 both for a code outside the 17 slots and for a gap between languages, so callers need
// only test the sign. CatalogueText and IsCatalogueLanguage both rely on this, which keeps "has a
// column" and "which column" from disagreeing.
int ColumnOf(LanguageCode language) {
    // Kept signed on purpose of the test below: a code under 1210 gives a negative slot, for
    // example 1200 gives -10, which is rejected instead of wrapping to a large index.
    int slot = language - kFirstSlot;
    // The range test has to come before the lookup, since a stored code can be any number. Codes
    // 1210 to 1226 reach the array; 1227 would be slot 17, one past its end, and yields -1.
    return slot >= 0 && slot < 17 ? kSlotColumn[slot] : -1;
}

}  // namespace

// True exactly for the nine codes whose slot holds a column. CatalogueText does not require this
// check, since it falls back by itself; DefaultSizeUnit needs it to tell a real non-English
// language from a code that merely ends up showing English.
bool IsCatalogueLanguage(LanguageCode language) {
    return ColumnOf(language) >= 0;
}

// Maps a Windows language identifier to one of the catalogue's languages. Chinese, Japanese and
// Italian are matched on the whole identifier, while German, French and Spanish are matched on the
// primary language plus a range of regional variants. The two groups have different primary
// languages, so no identifier can match in both. Whatever matches nothing gets English, so the
// result is always usable for a lookup.
LanguageCode LanguageForSystemLangId(uint16_t langId) {
    switch (langId) {
        // Both Chinese identifiers share the primary language 0x04 and differ only in the
        // sublanguage, 1 for Taiwan and 2 for mainland China. The script depends on that
        // difference, so the whole value has to be compared; the primary language alone could not
        // choose between the two columns.
        case 0x0404:
            return kLanguageChineseTraditional;
        case 0x0804:
            return kLanguageChineseSimplified;
        case 0x0411:
            return kLanguageJapanese;
        // Standard Italian and Swiss Italian, sublanguages 1 and 2 of the primary language 0x10,
        // lead to the same column.
        case 0x0410:
        case 0x0810:
            return kLanguageItalian;
    }
    // A language identifier keeps the primary language in its low 10 bits and the sublanguage in
    // the 6 bits above. For example, 0x0C07, Austrian German, splits into primary 0x07 and
    // sublanguage 3.
    uint16_t primary = langId & 0x03FF, sublanguage = langId >> 10;
    // The lower bound of 1 leaves out the neutral sublanguage 0, here and in the two tests below:
    // 0x0407 gives German, but a bare 0x0007 goes on to the English default. The upper bound is
    // the last regional variant accepted for that language.
    if (primary == 0x07 && sublanguage >= 1 && sublanguage <= 5) return kLanguageGerman;
    if (primary == 0x0C && sublanguage >= 1 && sublanguage <= 6) return kLanguageFrench;
    // For example, 0x080A, Mexican Spanish, has primary 0x0A and sublanguage 2 and is accepted.
    if (primary == 0x0A && sublanguage >= 1 && sublanguage <= 19) return kLanguageSpanish;
    // Besides English itself, this takes in each identifier not matched above. Swedish has no test
    // here, so 0x041D also arrives at this line; the Swedish column is reached through a language
    // code stored in the profile.
    return kLanguageEnglish;
}

// A language stored in the profile wins over the system's. The profile is asked on each call and
// nothing is remembered here, so a choice written by the language picker counts from the next call
// on. Dialogs that already show their texts must set them again to follow it.
LanguageCode ResolveLanguage() {
    // kLanguageNone is the default handed to the profile read, so a missing entry and an entry
    // holding that very value are treated alike. The number is cut to its low 16 bits before it
    // becomes a code: 66746, which is 65536 + 1210, would be read as 1210.
    auto stored =
        LanguageCode(uint16_t(platform::GetProfileIntU8("MAIN", "Language", kLanguageNone)));
    // The stored code is returned without checking that it has a column. That is harmless to the
    // lookups, because an unknown code gives English text, code page 1252 and inches further down.
    if (stored != kLanguageNone) return stored;
    return LanguageForSystemLangId(platform::GetSystemDefaultLangID());
}

// Finds a text by position: the row is the message's number and the id written in the row is not
// compared. The rows must therefore stand in the order of the MessageId values, or a message would
// show another one's text. The id must be below kMessageCount, as it is not checked. The result is
// UTF-8 and points to constant data, so the caller must not free or change it.
const char* CatalogueText(MessageId id, LanguageCode language) {
    int column = ColumnOf(language);
    // Code 1211 has column -1 and so gets column 0, English, while 1223 gets column 8, Japanese.
    return kMessageCatalogue[int(id)].text[column < 0 ? 0 : column];
}

// Gives the Windows code page that can hold the characters of the language's column: 950, 936 and
// 932 for the three East Asian languages, 1252 for the Western European ones.
uint32_t CodePageOf(LanguageCode language) {
    switch (language) {
        case kLanguageChineseTraditional:
            return 950;
        case kLanguageChineseSimplified:
            return 936;
        case kLanguageJapanese:
            return 932;
        // Codes without a column land here too, which fits the English text CatalogueText returns
        // for them.
        default:
            return 1252;
    }
}

// Text and code page are derived from the same code, so they match even when that code is unknown:
// English text then goes with 1252. The result is that of the conversion, passed on unchanged, and
// the caller should test it before using the output.
bool CatalogueTextInCodePage(MessageId id, LanguageCode language, std::string* out) {
    return platform::Utf8ToCodePage(CatalogueText(id, language), CodePageOf(language), out);
}

// Supplies the unit for a profile that has no "MMINCH" entry yet, in the encoding of
// CustomSize::unit: 1 for millimetres, 0 for inches.
int32_t DefaultSizeUnit(LanguageCode language) {
    // Testing only for "not English" would give millimetres to an unknown code whose texts appear
    // in English. With both tests, 1215 (German) gives 1, while 1210 (English) and 1211 (no
    // column) give 0.
    return IsCatalogueLanguage(language) && language != kLanguageEnglish ? 1 : 0;
}

}  // namespace lumo
