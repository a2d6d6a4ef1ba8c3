// Convolution kernels of the regridding: the kernel table and the functions behind it.
#ifndef VEK_REGRID_KERNELS_H
#define VEK_REGRID_KERNELS_H

constexpr int kKernelTableSize = 256;       // entries of the kernel table
constexpr double kKernelStep = 0.01171875;  // radius step of the table, lambda/D (3/256)

// The kernel of the current kernel code kopt (vek.h) at radius i * kKernelStep (lambda/D), for
// i = 0..255, so the table covers radii 0 to 2.98828125. Process-wide; all zero until the first
// MakeWeights, and kept as it is by a MakeWeights for an unknown kernel code.
extern float weights[kKernelTableSize];

// Fills weights for kopt: 1 jinc*gaussian, 2 sinc*gaussian, 3 sinc, 4 gaussian. Returns false,
// leaving the table as it was, for any other code.
bool MakeWeights();

// The share that the weights of the table have in the sum of their magnitudes over the disc of
// radius 3 lambda/D that a spectrum reaches, entry i counted over the ring of radii i to i + 1
// steps it serves (area in proportion to 2i + 1): sum w / sum |w|, what a pixel whose samples
// cover the disc evenly receives. 1 for a table without negative values (the gaussian); about
// 0.47 for jinc*gaussian, 0.16 for sinc*gaussian and 0.11 for sinc; 0 for a table of zeros.
double kernel_weight_share();

// J1(r) / r for r >= 0 (0.5 at r = 0), by the polynomial approximations of Abramowitz and Stegun
// 9.4.4 (r <= 3) and 9.4.6 (r > 3).
double jinc(double r);

// sin(r) / r; 1 at r = 0.
double sinc(double r);

// The kernel at radius arg (lambda/D) by linear interpolation in weights; 0 for radii at or
// beyond 255 * kKernelStep, at or below -kKernelStep, and for a radius that is not a number.
double GetWeight(float arg);

#endif  // VEK_REGRID_KERNELS_H
