/*
 * Promotes a set of sister apps: a settings row with a pile of their logos opens a bottom sheet
 * with one row for each app. A tap on AppPromoLauncherRow calls showAppPromoSheet(), which builds
 * an AppPromoRow from each tab; a tap there closes the sheet and then runs the tab's action. Both
 * places draw logos through paintLogo(), which finds the image in the Qt resources from the enum
 * value. Translated texts sit in tables keyed by language code and read through lookUp(). The rows
 * show the names and subtitles held by the tabs, so a caller who wants the translated pitches
 * fetches them with promoSubtitleFor() first.
 */
#include "mosswick/src/sister_app_promo.h"

#include "mosswick/src/empty_states.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/theme.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

#include <array>

// The web addresses come from the build (mosswick/CMakeLists.txt).
#ifndef QV_SISTER_URL_TYPOMEND
#error "QV_SISTER_URL_TYPOMEND is set by the build"
#endif

namespace mosswick {

using namespace Qt::Literals::StringLiterals;

namespace {

// The radii of the pile are tied together: 6.16 for the logo plus the frame width of 2 gives the
// 8.16 of the frame, so both corners share a centre and the rim stays equally wide around the
// bend. Change one and the others must follow.
constexpr double kLogoRadius = 6.16;
constexpr double kFrameWidth = 2;
constexpr double kFrameRadius = 8.16;
// The height of a framed logo of 28: 28 + 2 + 2 = 32. It doesn't follow the pile's logo size, so a
// larger logo would be cut off at the bottom.
constexpr int kPileHeight = 32;
// The frame on both sides of the last logo, 2 × kFrameWidth; it has to change with that width.
constexpr int kPileExtra = 4;
// Used as it is even when the row gives the logo a smaller box, so the corners then look rounder
// in proportion.
constexpr double kRowLogoRadius = 6;

using Table = QHash<QString, QString>;

// The greeting and its mistyped form differ from language to language: «Ghbdtn» is what the keys
// of «Привет» give in a Latin layout, while the Hebrew text needs its own pair. A new translation
// therefore needs a sample made for its keyboard, not a copy of another one.
const Table& typomendPitches()
{
    // Built on the first call and kept until the program ends; C++ makes that first initialisation
    // thread-safe. Callers get a reference, so a lookup doesn't copy the table. The literals need
    // the source to be read as UTF-8.
    static const Table t{
        {u"en"_s, u"Typed «Ghbdtn» instead of «Привет»? It notices and retypes it for you. Everything runs locally."_s},
        {u"ru"_s, u"Набрали «Ghbdtn» вместо «Привет»? Он заметит и перепечатает за вас. Всё работает локально."_s},
        {u"uk"_s, u"Набрали «Ghbdsn» замість «Привіт»? Він помітить і передрукує за вас. Усе працює локально."_s},
        {u"be"_s, u"Набралі «Ghsdsn» замест «Прывіт»? Ён заўважыць і перадрукуе за вас. Усё працуе лакальна."_s},
        {u"kk"_s, u"«Сәлем» орнына «C2ktv» тердіңіз бе? Ол байқап, сіз үшін қайта теріп береді. Бәрі құрылғыда жұмыс істейді."_s},
        {u"hy"_s, u"«Բարեւ»-ի փոխարեն գրեցի՞ք «barew»։ Այն կնկատի և կվերագրի ձեզ համար։ Ամեն ինչ աշխատում է տեղում։"_s},
        {u"ka"_s, u"«გამარჯობა»-ს ნაცვლად აკრიფეთ «gamarjoba»? ის შეამჩნევს და თავიდან აკრეფს. ყველაფერი ლოკალურად მუშაობს."_s},
        {u"el"_s, u"Γράψατε «Ηεια» αντί για «Γεια»; Το προσέχει και το ξαναγράφει για εσάς. Όλα τρέχουν τοπικά."_s},
        {u"he"_s, u"הקלדתם «akuo» במקום «שלום»? הוא שם לב ומקליד מחדש בשבילכם. הכול רץ על המכשיר."_s},
        {u"ar"_s, u"كتبت «lvpfh» بدلًا من «مرحبا»؟ يلاحظ ذلك ويعيد كتابتها لك. كل شيء يعمل محليًا."_s},
        {u"fa"_s, u"به‌جای «سلام» نوشتید «sghl»؟ متوجه می‌شود و دوباره برایتان می‌نویسد. همه‌چیز روی دستگاه اجرا می‌شود."_s},
        {u"th"_s, u"พิมพ์ «l;ylfu» แทน «สวัสดี» ใช่ไหม? มันสังเกตเห็นและพิมพ์ใหม่ให้คุณ ทุกอย่างทำงานในเครื่อง"_s},
        {u"ko"_s, u"«안녕» 대신 «dkssud»을 입력하셨나요? 알아채고 다시 입력해 드립니다. 모든 것이 기기에서 실행됩니다."_s},
        {u"tr"_s, u"«Merhaba» yerine «Ьуклфиф» mı yazdınız? Fark eder ve sizin için yeniden yazar. Her şey cihazınızda çalışır."_s},
        {u"es"_s, u"¿Escribiste «Ртщдф» en vez de «Hola»? Lo detecta y lo reescribe por ti. Todo funciona en tu equipo."_s},
        {u"pt"_s, u"Digitou «Щдф» em vez de «Olá»? Ele percebe e digita de novo para você. Tudo roda localmente."_s},
        {u"fr"_s, u"Tapé «Ищтощгк» au lieu de «Bonjour» ? Il le remarque et le retape pour vous. Tout reste sur votre appareil."_s},
        {u"bn"_s, u"«নমস্কার»-এর বদলে «nmskar» লিখে ফেলেছেন? এটি খেয়াল করে আবার লিখে দেয়। সবকিছু আপনার ডিভাইসেই চলে।"_s},
    };
    return t;
}

// Has an entry for each code in languageCodes(). A code added there but forgotten here raises no
// error: the row just shows the English pitch.
const Table& parlunePitches()
{
    static const Table t{
        {u"en"_s, u"A messenger that doesn't know you: no phone number, no ads, no tracking."_s},
        {u"ru"_s, u"Мессенджер, который вас не знает: без номера телефона, без рекламы, без слежки."_s},
        {u"uk"_s, u"Месенджер, який вас не знає: без номера телефону, без реклами, без стеження."_s},
        {u"be"_s, u"Месенджар, які вас не ведае: без нумара тэлефона, без рэкламы, без сачэння."_s},
        {u"kk"_s, u"Сізді танымайтын мессенджер: телефон нөмірі жоқ, жарнама жоқ, бақылау жоқ."_s},
        {u"hy"_s, u"Մեսենջեր, որը ձեզ չի ճանաչում՝ առանց հեռախոսահամարի, գովազդի և հետևման։"_s},
        {u"ka"_s, u"მესენჯერი, რომელმაც თქვენ არ გიცნობთ: ტელეფონის ნომრის, რეკლამისა და თვალთვალის გარეშე."_s},
        {u"el"_s, u"Ένα messenger που δεν σας ξέρει: χωρίς αριθμό τηλεφώνου, χωρίς διαφημίσεις, χωρίς παρακολούθηση."_s},
        {u"he"_s, u"מסנג'ר שלא מכיר אתכם: בלי מספר טלפון, בלי פרסומות, בלי מעקב."_s},
        {u"ar"_s, u"تطبيق مراسلة لا يعرفك: بلا رقم هاتف، بلا إعلانات، بلا تتبّع."_s},
        {u"fa"_s, u"پیام‌رسانی که شما را نمی‌شناسد: بدون شماره تلفن، بدون تبلیغ، بدون ردیابی."_s},
        {u"th"_s, u"แอปแชตที่ไม่รู้จักคุณ: ไม่ต้องใช้เบอร์โทร ไม่มีโฆษณา ไม่มีการติดตาม"_s},
        {u"ko"_s, u"당신을 모르는 메신저: 전화번호도, 광고도, 추적도 없습니다."_s},
        {u"tr"_s, u"Sizi tanımayan bir mesajlaşma uygulaması: telefon numarası yok, reklam yok, takip yok."_s},
        {u"es"_s, u"Un mensajero que no te conoce: sin número de teléfono, sin anuncios, sin rastreo."_s},
        {u"pt"_s, u"Um mensageiro que não conhece você: sem número de telefone, sem anúncios, sem rastreamento."_s},
        {u"fr"_s, u"Une messagerie qui ne vous connaît pas : ni numéro de téléphone, ni publicité, ni pistage."_s},
        {u"bn"_s, u"এমন এক মেসেঞ্জার যা আপনাকে চেনে না: ফোন নম্বর নেই, বিজ্ঞাপন নেই, ট্র্যাকিং নেই।"_s},
    };
    return t;
}

// These pitches are phrases without a full stop at the end, unlike the sentences of the other
// apps; a new translation should keep to that.
const Table& quillvanePitches()
{
    static const Table t{
        {u"en"_s, u"Secret storage and encryption, entirely on your device"_s},
        {u"ru"_s, u"Хранилище секретов и шифрование — целиком на вашем устройстве"_s},
        {u"uk"_s, u"Сховище секретів і шифрування — повністю на вашому пристрої"_s},
        {u"be"_s, u"Сховішча сакрэтаў і шыфраванне — цалкам на вашай прыладзе"_s},
        {u"kk"_s, u"Құпия қойма мен шифрлау — толығымен құрылғыңызда"_s},
        {u"hy"_s, u"Գաղտնիքների պահոց և գաղտնագրում՝ ամբողջությամբ ձեր սարքում"_s},
        {u"ka"_s, u"საიდუმლოების საცავი და დაშიფვრა — სრულად თქვენს მოწყობილობაზე"_s},
        {u"el"_s, u"Αποθήκη μυστικών και κρυπτογράφηση, εξ ολοκλήρου στη συσκευή σας"_s},
        {u"he"_s, u"כספת סודות והצפנה, כולן על המכשיר שלכם"_s},
        {u"ar"_s, u"خزنة للأسرار وتشفير، بالكامل على جهازك"_s},
        {u"fa"_s, u"گاوصندوق رازها و رمزگذاری، به‌طور کامل روی دستگاه شما"_s},
        {u"th"_s, u"ที่เก็บความลับและการเข้ารหัส ทั้งหมดอยู่บนอุปกรณ์ของคุณ"_s},
        {u"ko"_s, u"비밀 보관함과 암호화, 모두 기기 안에서"_s},
        {u"tr"_s, u"Gizli depolama ve şifreleme, tamamen cihazınızda"_s},
        {u"es"_s, u"Almacén de secretos y cifrado, todo en tu dispositivo"_s},
        {u"pt"_s, u"Cofre de segredos e criptografia, tudo no seu dispositivo"_s},
        {u"fr"_s, u"Coffre à secrets et chiffrement, entièrement sur votre appareil"_s},
        {u"bn"_s, u"গোপন তথ্যের ভান্ডার ও এনক্রিপশন, পুরোটাই আপনার ডিভাইসে"_s},
    };
    return t;
}

const Table& framletPitches()
{
    // When a code is entered twice, QHash keeps the later text and drops the earlier one silently.
    static const Table t{
        {u"en"_s, u"Cut. Mark. Send. The easiest way to dress up a screenshot and share it."_s},
        {u"ru"_s, u"Обрежьте. Отметьте. Отправьте. Самый простой способ оформить скриншот и поделиться им."_s},
        {u"uk"_s, u"Обріжте. Позначте. Надішліть. Найпростіший спосіб оформити знімок екрана й поділитися ним."_s},
        {u"be"_s, u"Абрэжце. Адзначце. Адпраўце. Найпрасцейшы спосаб аформіць здымак экрана і падзяліцца ім."_s},
        {u"kk"_s, u"Қиыңыз. Белгілеңіз. Жіберіңіз. Скриншотты безендіріп, бөлісудің ең оңай жолы."_s},
        {u"hy"_s, u"Կտրեք։ Նշեք։ Ուղարկեք։ Սքրինշոթը ձևավորելու և կիսվելու ամենահեշտ ձևը։"_s},
        {u"ka"_s, u"მოჭერით. მონიშნეთ. გაგზავნეთ. ეკრანის სურათის გალამაზებისა და გაზიარების უმარტივესი გზა."_s},
        {u"el"_s, u"Κόψτε. Σημειώστε. Στείλτε. Ο πιο εύκολος τρόπος να ομορφύνετε ένα στιγμιότυπο και να το μοιραστείτε."_s},
        {u"he"_s, u"חותכים. מסמנים. שולחים. הדרך הקלה ביותר לעצב צילום מסך ולשתף אותו."_s},
        {u"ar"_s, u"قُصّ. أشِّر. أرسِل. أسهل طريقة لتزيين لقطة الشاشة ومشاركتها."_s},
        {u"fa"_s, u"ببُر. علامت بزن. بفرست. ساده‌ترین راه برای آراستن یک اسکرین‌شات و اشتراک‌گذاری آن."_s},
        {u"th"_s, u"ครอป มาร์ก ส่ง วิธีที่ง่ายที่สุดในการแต่งภาพหน้าจอและแชร์"_s},
        {u"ko"_s, u"자르고, 표시하고, 보내세요. 스크린샷을 꾸미고 공유하는 가장 쉬운 방법."_s},
        {u"tr"_s, u"Kırp. İşaretle. Gönder. Bir ekran görüntüsünü süslemenin ve paylaşmanın en kolay yolu."_s},
        {u"es"_s, u"Recorta. Marca. Envía. La forma más fácil de arreglar una captura y compartirla."_s},
        {u"pt"_s, u"Corte. Marque. Envie. O jeito mais fácil de caprichar numa captura de tela e compartilhá-la."_s},
        {u"fr"_s, u"Recadrez. Annotez. Envoyez. Le moyen le plus simple d'embellir une capture d'écran et de la partager."_s},
        {u"bn"_s, u"কাটুন। চিহ্ন দিন। পাঠান। স্ক্রিনশট সাজিয়ে শেয়ার করার সবচেয়ে সহজ উপায়।"_s},
    };
    return t;
}

// The heading for the whole group of apps, kept apart from the pitches because it depends on the
// language alone. It needs the same codes as they do, or a title and its pitches could appear in
// different languages.
const Table& titles()
{
    static const Table t{
        {u"en"_s, u"Our apps"_s},         {u"ru"_s, u"Наши приложения"_s}, {u"uk"_s, u"Наші застосунки"_s},
        {u"be"_s, u"Нашы праграмы"_s},    {u"kk"_s, u"Біздің қолданбалар"_s}, {u"hy"_s, u"Մեր հավելվածները"_s},
        {u"ka"_s, u"ჩვენი აპები"_s},      {u"el"_s, u"Οι εφαρμογές μας"_s}, {u"he"_s, u"האפליקציות שלנו"_s},
        {u"ar"_s, u"تطبيقاتنا"_s},        {u"fa"_s, u"برنامه‌های ما"_s},    {u"th"_s, u"แอปของเรา"_s},
        {u"ko"_s, u"우리의 앱"_s},        {u"tr"_s, u"Uygulamalarımız"_s}, {u"es"_s, u"Nuestras apps"_s},
        {u"pt"_s, u"Nossos apps"_s},      {u"fr"_s, u"Nos applications"_s}, {u"bn"_s, u"আমাদের অ্যাপ"_s},
    };
    return t;
}

// Matches the code exactly, case included, and gives the English text for one it doesn't know:
// "fr" finds French, while "de" and "pt_BR" both end at English. Each table must therefore keep
// its "en" entry; without it an unknown code would give an empty string.
QString lookUp(const Table& table, const QString& code)
{
    return table.value(code, table.value(u"en"_s));
}

// Stretches the whole image to the box, so an image that isn't square would be distorted.
// Smoothing is left to the caller, who sets the render hints on the painter beforehand. An image
// that can't be loaded gives a null pixmap, and nothing is drawn.
void paintLogo(QPainter& p, SisterApp app, const QRectF& box, double radius)
{
    const QPixmap logo(sisterAppLogoPath(app));
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    // The clip must not outlive this call: the pile paints several logos with one painter, and a
    // clip left in place would cut off the shadow and frame of the next one.
    p.save();
    p.setClipPath(clip);
    // The source rectangle is in the image's own pixels and the target in widget coordinates, so
    // the image may have any resolution.
    p.drawPixmap(box, logo, QRectF(logo.rect()));
    p.restore();
}

// The logo at 28 × 28 with corners of radius 6, for rows.
class RowLogo final : public QWidget
{
public:
    // Made without a parent; it is handed to a settings row as its leading widget.
    explicit RowLogo(SisterApp app) : _app(app) {}
    // The row's leading box may be smaller; the logo is drawn to the size it gets.
    [[nodiscard]] QSize sizeHint() const override { return {kPromoLogoSize, kPromoLogoSize}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        paintLogo(p, _app, QRectF(rect()), kRowLogoRadius);
    }

private:
    SisterApp _app;
};

} // namespace

// The stem is part of a resource name, so it must match the image file exactly, underscore
// included. The switch has no default, which lets a compiler warn when a new app lacks a case; the
// empty return is for values outside the enum.
QString sisterAppLogoStem(SisterApp app)
{
    switch (app) {
    case SisterApp::typomend:
        return u"typomend"_s;
    case SisterApp::parluneChat:
        return u"parlune_chat"_s;
    case SisterApp::quillvane:
        return u"quillvane"_s;
    case SisterApp::framlet:
        return u"framlet"_s;
    }
    return {};
}

// Each address is a macro that expands to a string literal. QStringLiteral accepts such a macro,
// whereas the _s suffix used elsewhere can only be attached to a literal written out. A new app
// needs its macro from the build as well as a case here.
QString sisterAppWebAddress(SisterApp app)
{
    switch (app) {
    case SisterApp::typomend:
        return QStringLiteral(QV_SISTER_URL_TYPOMEND);
    case SisterApp::parluneChat:
        return QStringLiteral(QV_SISTER_URL_PARLUNE_CHAT);
    case SisterApp::quillvane:
        return QStringLiteral(QV_SISTER_URL_QUILLVANE);
    case SisterApp::framlet:
        return QStringLiteral(QV_SISTER_URL_FRAMLET);
    }
    return {};
}

// The leading ":/" makes Qt read from the resources compiled into the program, not from the disk.
// For example, framlet gives ":/mosswick/assets/logos/framlet.png".
QString sisterAppLogoPath(SisterApp app)
{
    return u":/mosswick/assets/logos/"_s + sisterAppLogoStem(app) + u".png"_s;
}

// Expects a bare language code such as "pt". A full locale name isn't shortened here, so "pt_BR"
// would give the English pitch, although ourAppsTitle() finds the Portuguese title for the same
// locale.
QString SisterAppPromo::promoSubtitleFor(SisterApp app, const QString& languageCode)
{
    switch (app) {
    case SisterApp::typomend:
        return lookUp(typomendPitches(), languageCode);
    case SisterApp::parluneChat:
        return lookUp(parlunePitches(), languageCode);
    case SisterApp::quillvane:
        return lookUp(quillvanePitches(), languageCode);
    case SisterApp::framlet:
        return lookUp(framletPitches(), languageCode);
    }
    return {};
}

// Lists the keys of the five tables by hand, because a QHash has no fixed order to take them from.
// Adding a language means adding it here and in each table.
QStringList SisterAppPromo::languageCodes()
{
    return {u"en"_s, u"ru"_s, u"uk"_s, u"be"_s, u"kk"_s, u"hy"_s, u"ka"_s, u"el"_s, u"he"_s,
            u"ar"_s, u"fa"_s, u"th"_s, u"ko"_s, u"tr"_s, u"es"_s, u"pt"_s, u"fr"_s, u"bn"_s};
}

QString ourAppsTitleFor(const QString& languageCode)
{
    return lookUp(titles(), languageCode);
}

// QLocale names look like "pt_BR"; the part before the first underscore is "pt", which finds the
// Portuguese title. German becomes "de", which has no entry, so the English title is shown.
QString ourAppsTitle(const QLocale& locale)
{
    // The code as the locale names its language ("de" for German).
    return ourAppsTitleFor(locale.name().section(u'_', 0, 0));
}

// --- AppLogoPile -------------------------------------------------------------------

AppLogoPile::AppLogoPile(std::vector<SisterApp> apps, int logoSize, QWidget* parent)
    : QWidget(parent), _apps(std::move(apps)), _logoSize(logoSize)
{
    setObjectName(u"appLogoPile"_s);
    // Lets a click on the pile pass to the widget beneath, so the logos don't leave a dead spot in
    // a row that reacts to taps.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The size is worked out once, from members the initialiser list has already filled. Code that
    // changed the apps or the logo size later would have to set it again.
    setFixedSize(sizeHint());
}

// Each app after the first adds one step, and the last one shows its full frame: four logos of 28
// take 3 × kPromoLogoStep + 28 + 4, which is just where the last frame ends in paintEvent().
QSize AppLogoPile::sizeHint() const
{
    // Without this an empty pile would count minus one step and still claim a height of 32.
    if (_apps.empty()) {
        return {0, 0};
    }
    const int n = static_cast<int>(_apps.size());
    return {(n - 1) * kPromoLogoStep + _logoSize + kPileExtra, kPileHeight};
}

void AppLogoPile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool dark = AppTheme::of(this).isDark();
    // The shadow is about half opaque in a dark theme and about 18 % in a light one, since black
    // hardly shows on a dark ground.
    const QColor shadow(0, 0, 0, dark ? 128 : 46);
    const QColor item = QColor::fromRgba(MosswickTheme::of(this).item);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    for (std::size_t i = 0; i < _apps.size(); ++i) {
        // The logo in a frame 2 wide around it; the later ones on top.
        const double side = _logoSize + 2 * kFrameWidth;
        const double left = static_cast<double>(i) * kPromoLogoStep;
        // In a right-to-left layout the positions are mirrored: the first logo touches the right
        // edge and later ones go left. The drawing order stays the same, so a later logo still
        // covers the one before it.
        const QRectF frame(rtl ? width() - left - side : left, 0, side, side);
        paintRoundedShadow(p, frame, CornerRadii::all(kFrameRadius), shadow, blurRadiusToSigma(3), QPointF(0, 1));
        // Without this the painter's current pen would draw an outline around the frame. The fill
        // comes after the shadow and hides the part of it that lies under the frame.
        p.setPen(Qt::NoPen);
        p.setBrush(item);
        p.drawRoundedRect(frame, kFrameRadius, kFrameRadius);
        // Taking 2 off each side brings the box back to the logo size, so the fill shows as a rim
        // that separates overlapping logos.
        paintLogo(p, _apps[i], frame.adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth), kLogoRadius);
    }
}

// --- Rows ----------------------------------------------------------------------------

AppPromoRow::AppPromoRow(SisterApp app, const QString& name, const QString& subtitle, std::function<void()> onTap,
                         int subtitleMaxLines, QWidget* parent)
    : QWidget(parent)
{
    SettingsListRow::Options o;
    o.title = name;
    o.subtitle = subtitle;
    o.subtitleMaxLines = subtitleMaxLines;
    o.leading = new RowLogo(app);
    // Must be read before the next line moves the function away, after which onTap can no longer
    // be relied on. A row without an action gets no arrow.
    o.chevron = static_cast<bool>(onTap);
    o.onTap = std::move(onTap);
    _row = new SettingsListRow(std::move(o));
    _row->setObjectName(u"appPromoRow"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the row to the layout also makes it a child of this widget, which then deletes it.
    layout->addWidget(_row);
}

AppPromoLauncherRow::AppPromoLauncherRow(const QString& title, QList<AppPromoTab> tabs, int subtitleMaxLines,
                                         QWidget* parent)
    : QWidget(parent)
{
    std::vector<SisterApp> apps;
    for (const AppPromoTab& tab : tabs) {
        apps.push_back(tab.app);
    }
    _pile = new AppLogoPile(apps);
    SettingsListRow::Options o;
    o.title = title;
    o.icon = Icon::fromPath(
        u"M4 8h4V4H4v4zm6 12h4v-4h-4v4zm-6 0h4v-4H4v4zm0-6h4v-4H4v4zm6 0h4v-4h-4v4zm6-10v4h4V4h-4zm-6 4h4V4h-4v4zm6 6h4v-4"
        u"h-4v4zm0 6h4v-4h-4v4z"_s);
    o.trailing = _pile;
    o.chevron = true;
    // The tap handler holds a guarded pointer, which turns null once this widget is destroyed, so
    // the sheet isn't opened with a dangling context. The tabs and title are copied into the
    // handler because the constructor's parameters are gone by the time of a tap.
    QPointer<AppPromoLauncherRow> self(this);
    o.onTap = [self, tabs, title, subtitleMaxLines] {
        if (self) {
            (void)showAppPromoSheet(self, tabs, title, subtitleMaxLines);
        }
    };
    _row = new SettingsListRow(std::move(o));
    _row->setObjectName(u"appPromoLauncherRow"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_row);
}

QFuture<void> showAppPromoSheet(QWidget* context, const QList<AppPromoTab>& tabs, const QString& title,
                                int subtitleMaxLines)
{
    return showAppBottomSheet(context,
                              [tabs, title, subtitleMaxLines](QWidget*) -> QWidget* {
                                  auto* column = new QWidget;
                                  column->setObjectName(u"appPromoSheet"_s);
                                  auto* v = new QVBoxLayout(column);
                                  v->setContentsMargins(0, 0, 0, 0);
                                  // With no automatic spacing, the only gaps are the explicit 12
                                  // under the header and 8 at the end, and the dividers touch the
                                  // rows.
                                  v->setSpacing(0);
                                  CardHeaderBar::Options header;
                                  header.title = title;
                                  header.showClose = true;
                                  v->addWidget(new CardHeaderBar(header));
                                  v->addSpacing(12);
                                  for (int i = 0; i < tabs.size(); ++i) {
                                      // Dividers go between rows only: three tabs get two, a
                                      // single tab none.
                                      if (i > 0) {
                                          v->addWidget(settingsSectionDivider());
                                      }
                                      const AppPromoTab& tab = tabs[i];
                                      std::function<void()> action;
                                      // The action stays empty for a tab without one. Wrapping it
                                      // regardless would give the row a callable, so it would show
                                      // an arrow and then call an empty function on a tap.
                                      if (tab.onTap) {
                                          // Closed first, so the action runs over the screen beneath.
                                          action = [column, onTap = tab.onTap] {
                                              closeSheet(column);
                                              onTap();
                                          };
                                      }
                                      v->addWidget(new AppPromoRow(tab.app, tab.name, tab.subtitle, action, subtitleMaxLines));
                                  }
                                  v->addSpacing(8);
                                  return new AppBottomSheetBody(column);
                              })
        .then([](const std::optional<QVariant>&) {});
}

} // namespace mosswick
