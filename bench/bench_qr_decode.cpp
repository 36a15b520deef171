// The camera's decoding of one frame: a 1280×720 picture with a code in the
// middle, read whole and as the crop under the scan screen's aiming window
// (0.225 × 0.4 of the frame, as a 480 × 600 view shows it). The figure of
// reference is the copy of the whole frame that each decode starts from.
//
// "vs_whole" of the crop is its time over the whole frame's: the crop pays off
// when it stays well below 1.
#include "quenby/src/qr_encoder.h"
#include "runner/qr_camera/decode_loop.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <chrono>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::vector<unsigned char> frameWithCode()
{
    QImage picture(kWidth, kHeight, QImage::Format_RGBA8888);
    picture.fill(QColor(180, 180, 180));
    const QImage code = quenby::renderQrImage(quenby::encodeQr("legal winner thank year wave sausage worth useful "
                                                               "legal winner thank yellow"),
                                              4);
    QPainter(&picture).drawImage((kWidth - code.width()) / 2, (kHeight - code.height()) / 2, code);
    return std::vector<unsigned char>(picture.constBits(), picture.constBits() + picture.sizeInBytes());
}

double secondsPerDecode(const std::vector<unsigned char>& pixels, int width, int height, int rounds)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        benchmark::DoNotOptimize(runner::qr_camera::decodeQrCodes(pixels.data(), width, height));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

void copyOfFrame(benchmark::State& state)
{
    const std::vector<unsigned char> frame = frameWithCode();
    std::vector<unsigned char> copy;
    for (auto _ : state) {
        copy.assign(frame.begin(), frame.end());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(copyOfFrame);

void decodeWholeFrame(benchmark::State& state)
{
    const std::vector<unsigned char> frame = frameWithCode();
    for (auto _ : state) {
        benchmark::DoNotOptimize(runner::qr_camera::decodeQrCodes(frame.data(), kWidth, kHeight));
    }
}
BENCHMARK(decodeWholeFrame)->Unit(benchmark::kMillisecond);

void decodeWindowCrop(benchmark::State& state)
{
    const std::vector<unsigned char> frame = frameWithCode();
    const runner::qr_camera::DecodeWindow window = runner::qr_camera::decodeWindow(kWidth, kHeight, 0.225, 0.4);
    for (auto _ : state) {
        const std::vector<unsigned char> crop = runner::qr_camera::cropRgba(frame, kWidth, window);
        benchmark::DoNotOptimize(runner::qr_camera::decodeQrCodes(crop.data(), window.width, window.height));
    }
    const std::vector<unsigned char> crop = runner::qr_camera::cropRgba(frame, kWidth, window);
    state.counters["vs_whole"] = secondsPerDecode(crop, window.width, window.height, 5) /
                                 secondsPerDecode(frame, kWidth, kHeight, 5);
}
BENCHMARK(decodeWindowCrop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
