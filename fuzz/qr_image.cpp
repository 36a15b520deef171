// Any bytes as the content of an image file someone picked: format detection, the
// size bound, decoding, scaling and both binarizers must neither crash nor run
// away. A text found is whatever the code holds; nothing else is checked.
#include "quenby/src/qr_image_decoder.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_qr_image";
    static char* argv[] = {name, nullptr};
    // Image format plug-ins (JPEG, GIF, WebP ...) are found through the application object.
    static QCoreApplication app(argc, argv);

    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)quenby::decodeQrZxing(bytes, [](const QString&) {});
    return 0;
}
