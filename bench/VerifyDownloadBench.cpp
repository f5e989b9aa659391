// Checking a downloaded release: the package's SHA-256 read memory-mapped in
// one pass against reading it in chunks (256 MiB, a large package), and the
// signature check against the key built into the program (a manifest signed
// with it). Reports throughput; the check runs on a worker, so this is the
// time the window's spinner turns. Target: the mapped read at least as fast
// as the chunked one.
#include "oru/App/Verify/OruVerify.h"
#include "oru/App/Verify/VerifyDownloadCheck.h"
#include "tests/support/ReleaseSignatureFixture.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

constexpr qint64 kPackageBytes = 256LL * 1024 * 1024;

class Package
{
public:
    Package()
    {
        QFile file(m_dir.filePath(QStringLiteral("O.ru.dmg")));
        if (!file.open(QIODevice::WriteOnly))
            return;
        QByteArray block(1024 * 1024, '\0');
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 131) & 0xFF);
        for (qint64 written = 0; written < kPackageBytes; written += block.size())
            file.write(block);
        m_path = file.fileName();
    }
    const QString &path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

const Package &package()
{
    static const Package p;
    return p;
}

void BM_HashPackage(benchmark::State &state)
{
    const auto read = state.range(0) == 0 ? HashRead::mapped : HashRead::chunked;
    for (auto _ : state) {
        const auto digest = sha256OfFile(package().path(), read);
        if (!digest)
            state.SkipWithError("the package could not be read");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * kPackageBytes);
    state.SetLabel(read == HashRead::mapped ? "mapped" : "chunked");
}
BENCHMARK(BM_HashPackage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_VerifyReleaseSignature(benchmark::State &state)
{
    const QString signature = QString::fromLatin1(ReleaseFixture::kReleaseSignature);
    for (auto _ : state) {
        const OruVerify::Result result = OruVerify::verify(ReleaseFixture::kReleaseManifest, signature);
        if (!result.ok)
            state.SkipWithError("the release signature did not verify");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_VerifyReleaseSignature)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
