// Renders the Radio FX dialog with its three presets into a PNG, for the documentation:
//   render_radio_fx_dialog docs/radio-fx-dialog.png
#include <QApplication>
#include <QImage>
#include <QLocale>
#include <QPixmap>

#include <cstdio>

#include "radio/settings/config_radio.h"

int main(int argc, char** argv) {
    // Qt is sent to its offscreen platform unless the caller already chose one, so the dialog can
    // be drawn and grabbed without a display.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The C locale makes the spin boxes write decimals with a dot, whatever the machine's locale
    // is.
    QLocale::setDefault(QLocale::c());
    QApplication app(argc, argv);
    // The argument count is checked only after the application exists; a usage error exits with 2
    // and a failed write with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }

    ConfigRadio dialog(nullptr, QString());
    // The dialog turns on delete-on-close by itself, as the layout test shows; that is switched
    // off here because the object lives on the stack.
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    const struct {
        const char* name;
        bool enabled;
        double inLo, inHi, destruction, ringFrequency, ringMix, outLo, outHi;
    } presets[] = {
        {"Home", true, 300, 3000, 2, 0, 0, 300, 3000},
        {"Whisper", true, 400, 2200, 6, 900, 0.35, 500, 2000},
        {"Other", false, 300, 3000, 2, 0, 0, 300, 3000},
    };
    // Naming a preset creates its box and fills it; "Other" is left unticked.
    for (const auto& p : presets) {
        const QString name = QString::fromLatin1(p.name);
        dialog.UpdateEnabled(name, p.enabled);
        dialog.UpdateInLoFreq(name, p.inLo);
        dialog.UpdateInHiFreq(name, p.inHi);
        dialog.UpdateDestruction(name, p.destruction);
        dialog.UpdateRingModFrequency(name, p.ringFrequency);
        dialog.UpdateRingModMix(name, p.ringMix);
        dialog.UpdateOutLoFreq(name, p.outLo);
        dialog.UpdateOutHiFreq(name, p.outHi);
    }
    dialog.show();
    // Processing events lets showing and layout finish before the grab.
    QApplication::processEvents();

    const QString path = QString::fromLocal8Bit(argv[1]);
    if (!dialog.grab().toImage().save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s (%dx%d)\n", argv[1], dialog.width(), dialog.height());
    return 0;
}
