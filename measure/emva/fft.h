// A forward discrete Fourier transform of any length: mixed radix for the
// small primes, Bluestein's convolution when a large prime divides the length.
#ifndef ZORV_MEASURE_EMVA_FFT_H
#define ZORV_MEASURE_EMVA_FFT_H

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

namespace zorv::measure::emva {

// Four complex values, one of each of four sequences transformed at once.
struct FftLanes {
    static constexpr std::size_t kCount = 4;
    double re[kCount], im[kCount];
};

class Fft {
public:
    explicit Fft(std::size_t n);
    ~Fft();
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    std::size_t size() const { return n_; }
    // out[k] = sum_j in[j] exp(-2 pi i j k / n); in and out must not overlap.
    void transform(const std::complex<double>* in, std::complex<double>* out) const;
    // Four transforms at once, lane by lane: the numbers of transform() on
    // each lane's sequence, in about half the time.
    void transform(const FftLanes* in, FftLanes* out) const;

private:
    template <typename T>
    void run(const T* in, T* out) const;
    template <typename T>
    void work(T* out, const T* in, std::size_t stride, std::size_t level) const;
    template <typename T>
    void butterfly(T* out, std::size_t stride, std::size_t p, std::size_t m) const;
    template <typename T>
    void radix5(T* out, std::size_t stride, std::size_t m) const;
    void bluestein(const std::complex<double>* in, std::complex<double>* out) const;
    void bluestein(const FftLanes* in, FftLanes* out) const;

    std::size_t n_;
    std::vector<std::size_t> factors_;
    std::vector<std::complex<double>> twiddles_;  // exp(-2 pi i k / n)
    // Bluestein: the chirp, its padded transform, and the transform of the padded length.
    std::vector<std::complex<double>> chirp_, chirpTransform_;
    std::unique_ptr<Fft> padded_;
};

}  // namespace zorv::measure::emva

#endif
