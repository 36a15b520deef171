// The screens before the main shell: the PIN pad in its states, the status panel
// and the seed words, each in the authentication frame over the wallpaper.
#include "mosswick/gallery/gallery_support.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/auth_scaffold.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/matrix_wallpaper.h"
#include "mosswick/src/mnemonic_words.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/pin_pad.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QEventLoop>
#include <QPainter>
#include <QPromise>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <vector>

namespace mosswick::gallery {

namespace {

// A stand-in for the application logo: a primary disc with a lock.
class Logo final : public QWidget
{
public:
    // The fixed size matters to the painting below, whose icon rectangle is given in absolute
    // pixels for an 88-pixel square.
    Logo() { setFixedSize(88, 88); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppColors::primaryOf(this));
        p.drawEllipse(QRectF(rect()));
        // A margin of 24 on either side of a 40-pixel icon adds up to 88, which centres the lock
        // on the disc.
        icons::lock().paint(p, QRectF(24, 24, 40, 40), Qt::white, layoutDirection());
    }
};

// Chooses between two null-terminated UTF-16 literals. The text is read up to its terminator and
// copied into the result, so neither pointer has to outlive the call.
QString pick(bool rtl, const char16_t* ltr, const char16_t* rtlText)
{
    return QString::fromUtf16(rtl ? rtlText : ltr);
}

// A future that stays unfinished, for PIN checks that must still be running when the picture is
// taken.
QFuture<bool> never()
{
    // Static because a QPromise destroyed before it finishes cancels its future, which would end
    // the pending state. All callers share this one promise, and starting it again has no effect.
    static QPromise<bool> pending;
    pending.start();
    return pending.future();
}

// Runs the event loop for a while, so real timers (the spinner's delay) fire.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Puts the logo and title around a pad described by the caller. The scaffold is returned without a
// parent; the layout in renderAuthGallery adopts it. Each call makes its own Logo, since a widget
// can have one parent only.
PinPadScaffold* pinScreen(bool rtl, PinPadPanel::Options pad, QWidget* appBar = nullptr)
{
    PinPadScaffold::Options o;
    o.title = QStringLiteral("Quillvane");
    o.content = new Logo;
    o.appBar = appBar;
    o.pad = std::move(pad);
    // The default subtitle is for callers that gave the pad neither a subtitle nor a prompt panel.
    // The prompt shot therefore keeps its panel as the sole text above the keys.
    if (!o.pad.subtitle && !o.pad.promptPanel) {
        o.pad.subtitle = pick(rtl, u"Enter your PIN", u"پین خود را وارد کنید");
    }
    return new PinPadScaffold(o);
}

// Feeds digits straight into the pad's entry, without key events, so window focus plays no part.
void typeDigits(PinPadScaffold* screen, int count)
{
    for (int i = 0; i < count; ++i) {
        // Gives a fixed, varied sequence: i = 0, 1, 2, 3 yields 1, 4, 7 and 10 % 10 = 0.
        screen->panel()->entry().appendDigit((i * 3 + 1) % 10);
    }
}

// One picture: how to build its screen and, where needed, how to drive it on. The two steps are
// separate because typing and waiting happen once the screen is in a shown window.
struct Shot
{
    // Becomes the start of the file name, so two shots with one name would overwrite each other.
    QString name;
    // Builds the screen in the staged window; then `after` brings it into its state.
    std::function<QWidget*(bool rtl)> build;
    // May be empty; renderAuthGallery tests it before the call. It receives the very widget that
    // `build` returned, which is why the casts to PinPadScaffold hold for the shots made by
    // pinScreen.
    std::function<void(QWidget* screen)> after;
};

// Lists the shots as recipes. No widget exists until a `build` runs, so the list can be made again
// for each variant at little cost, and each window gets widgets of its own.
std::vector<Shot> shots()
{
    std::vector<Shot> all;
    all.push_back({QStringLiteral("pin-pad"),
                   [](bool rtl) {
                       PinPadPanel::Options pad;
                       pad.subtitle = pick(rtl, u"Create a PIN", u"یک پین بسازید");
                       // Six places with two digits typed afterwards leave the entry partly
                       // filled.
                       pad.pinLength = 6;
                       pad.onLengthChanged = [](int) {};
                       pad.showClearKey = true;
                       pad.onCompleted = [](const base::SecretBytes&) { return never(); };
                       return pinScreen(rtl, pad);
                   },
                   [](QWidget* screen) { typeDigits(static_cast<PinPadScaffold*>(screen), 2); }});
    all.push_back({QStringLiteral("pin-pad-prompt"),
                   [](bool rtl) {
                       PinPadPanel::Options pad;
                       PinPadPromptPanel prompt;
                       prompt.text = pick(rtl, u"Unlock to pair with Parlune Chat",
                                          u"برای جفت شدن با Parlune Chat قفل را باز کنید");
                       prompt.highlight = QStringLiteral("Parlune Chat");
                       prompt.icon = icons::chat();
                       prompt.closeTooltip = pick(rtl, u"Cancel", u"لغو");
                       prompt.onClose = [] {};
                       pad.promptPanel = prompt;
                       pad.extraKeyIcon =
                           PinPadKeyIcon{icons::key(), kPinExtraKeyIconSize, QColor::fromRgba(AppColors::primary),
                                         pick(rtl, u"Use fingerprint", u"اثر انگشت")};
                       pad.onExtraKey = [] {};
                       pad.onCompleted = [](const base::SecretBytes&) { return never(); };
                       return pinScreen(rtl, pad);
                   },
                   {}});
    all.push_back({QStringLiteral("pin-pad-spinning"),
                   [](bool rtl) {
                       PinPadPanel::Options pad;
                       // The check never answers, so once the PIN is complete the pad stays in its
                       // waiting state. pinLength keeps its default here, and the four digits
                       // typed below have to reach it.
                       pad.onCompleted = [](const base::SecretBytes&) { return never(); };
                       return pinScreen(rtl, pad);
                   },
                   [](QWidget* screen) {
                       typeDigits(static_cast<PinPadScaffold*>(screen), 4);
                       // Real time has to pass here: processEvents alone returns without waiting
                       // for a timer that is not yet due.
                       wait(300);
                   }});
    all.push_back({QStringLiteral("pin-pad-error"),
                   [](bool rtl) {
                       PinPadPanel::Options pad;
                       pad.showClearKey = true;
                       // A future that is already finished with false is a rejected PIN, which
                       // leads to the error state.
                       pad.onCompleted = [](const base::SecretBytes&) { return QtFuture::makeReadyFuture(false); };
                       auto* bar = appScreenBar(pick(rtl, u"Change PIN", u"تغییر پین"));
                       return pinScreen(rtl, pad, bar);
                   },
                   [](QWidget* screen) {
                       typeDigits(static_cast<PinPadScaffold*>(screen), 4);
                       // Gives the pad a turn of the event loop to handle the rejected result
                       // before the picture is taken.
                       wait(50);
                   }});
    all.push_back({QStringLiteral("auth-status"),
                   [](bool rtl) {
                       AuthScaffold::Options o;
                       o.body = new AuthBrandBody(QStringLiteral("Quillvane"), new Logo,
                                                  new PinPadStatusPanel(pick(rtl, u"Signing in to example.com…",
                                                                             u"در حال ورود به example.com…")));
                       o.background = new MatrixWallpaper;
                       return new AuthScaffold(o);
                   },
                   {}});
    all.push_back({QStringLiteral("seed-words"),
                   [](bool rtl) {
                       auto* body = new QWidget;
                       auto* column = new QVBoxLayout(body);
                       column->setContentsMargins(16, 8, 16, 8);
                       column->setSpacing(16);
                       auto* intro = new TextView(pick(rtl, u"Write these 12 words down in this order.",
                                                       u"این 12 واژه را به همین ترتیب بنویسید."));
                       intro->setStyleProvider([](const QWidget* w) { return AppTheme::of(w).textTheme.bodyLarge; });
                       column->addWidget(intro);
                       // The last word is much longer than the others, so the narrow variant shows
                       // how a cell copes with it.
                       column->addWidget(new MnemonicWords(
                           {QStringLiteral("orbit"), QStringLiteral("lantern"), QStringLiteral("velvet"),
                            QStringLiteral("harbor"), QStringLiteral("cactus"), QStringLiteral("meadow"),
                            QStringLiteral("pilot"), QStringLiteral("sugar"), QStringLiteral("thunder"),
                            QStringLiteral("glimpse"), QStringLiteral("marble"), QStringLiteral("uncomfortable")},
                           2));
                       column->addStretch(1);
                       AuthScaffold::Options o;
                       o.appBar = appScreenBar(pick(rtl, u"Your seed phrase", u"عبارت بازیابی شما"));
                       o.body = body;
                       auto* done = new PrimaryButton(pick(rtl, u"I wrote them down", u"نوشتم"), [] {});
                       done->setPinToBottom(true);
                       o.bottom = done;
                       o.background = new MatrixWallpaper;
                       return new AuthScaffold(o);
                   },
                   {}});
    all.push_back({QStringLiteral("auth-flow"),
                   [](bool rtl) {
                       // A flow whose second screen (with its own bar) was pushed inside it.
                       auto* host = new AuthFlowHost(new QWidget);
                       PinPadPanel::Options pad;
                       pad.showClearKey = true;
                       pad.subtitle = pick(rtl, u"Repeat the PIN", u"پین را تکرار کنید");
                       pad.onCompleted = [](const base::SecretBytes&) { return never(); };
                       // Pushed on the navigator of the flow itself, over the blank root widget
                       // given to the host. The screen brings its own bar, so the picture shows
                       // the bar of a pushed page inside the frame.
                       host->navigator()->push(
                           new PageRoute(pinScreen(rtl, pad, appScreenBar(pick(rtl, u"New PIN", u"پین جدید")))));
                       return host;
                   },
                   {}});
    return all;
}

} // namespace

// Renders seven shots in eight variants, 56 files in all, and returns false if one or more could
// not be saved.
bool renderAuthGallery(const QString& out)
{
    bool ok = true;
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        for (int width : {360, 900}) {
            for (Qt::LayoutDirection d : {Qt::LeftToRight, Qt::RightToLeft}) {
                const Variant v{b, width, d};
                for (const Shot& shot : shots()) {
                    // A new window for each shot keeps the theme, typed digits and open pages of
                    // one from reaching the next. It is destroyed at the end of the iteration,
                    // together with the screen in it.
                    Stage s = stage(v, 720);
                    auto* layout = new QVBoxLayout(s.window.get());
                    layout->setContentsMargins(0, 0, 0, 0);
                    QWidget* screen = shot.build(d == Qt::RightToLeft);
                    layout->addWidget(screen);
                    s.window->show();
                    // Lets the layout settle first, so `after` acts on a screen that already has
                    // its size and place.
                    QCoreApplication::processEvents();
                    if (shot.after) {
                        shot.after(screen);
                    }
                    // save stands on the left of && so that it runs even after an earlier failure.
                    // A name looks like "pin-pad-light-360-ltr.png".
                    ok = save(s.window.get(), out + QLatin1Char('/') + shot.name + QLatin1Char('-') + v.suffix() +
                                                  QStringLiteral(".png")) &&
                         ok;
                }
            }
        }
    }
    return ok;
}

} // namespace mosswick::gallery
