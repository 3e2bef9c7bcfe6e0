// The line cipher's speed on member text, each way, beside a plain 256-entry translate over the
// same buffer: the cipher should stay within twice the translate's time.
#include "linecipher.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

namespace {

QByteArray memberText(qsizetype size)
{
    // A fixed linear congruential sequence over the set: reproducible, with no pattern the
    // branch predictor could learn beyond what real text would offer.
    QByteArray text(size, Qt::Uninitialized);
    std::uint32_t state = 1216767;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        text[i] = char(CharacterSet[(state >> 16) % CharacterSetSize]);
    }
    return text;
}

void BM_EncipherText(benchmark::State &state)
{
    const QByteArray plain = memberText(state.range(0));
    for (auto _ : state) {
        QByteArray wire = EncipherText(plain);
        benchmark::DoNotOptimize(wire.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DecipherText(benchmark::State &state)
{
    const QByteArray wire = EncipherText(memberText(state.range(0)));
    for (auto _ : state) {
        QByteArray plain = DecipherText(wire);
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The yardstick: one table lookup per byte into a fresh buffer, no filter, no parity.
void BM_TranslateLoop(benchmark::State &state)
{
    const QByteArray input = memberText(state.range(0));
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<unsigned char>(255 - c);
    benchmark::DoNotOptimize(table.data());
    for (auto _ : state) {
        QByteArray output(input.size(), Qt::Uninitialized);
        const auto *in = reinterpret_cast<const unsigned char *>(input.constData());
        auto *out = reinterpret_cast<unsigned char *>(output.data());
        for (qsizetype i = 0; i < input.size(); ++i)
            out[i] = table[in[i]];
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

constexpr std::int64_t OneKiB = 1024;
constexpr std::int64_t SixteenMiB = 16 * 1024 * 1024;

} // namespace

BENCHMARK(BM_EncipherText)->Arg(OneKiB)->Arg(SixteenMiB);
BENCHMARK(BM_DecipherText)->Arg(OneKiB)->Arg(SixteenMiB);
BENCHMARK(BM_TranslateLoop)->Arg(OneKiB)->Arg(SixteenMiB);

BENCHMARK_MAIN();
