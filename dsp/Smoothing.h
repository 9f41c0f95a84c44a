#pragma once

#include <cmath>

namespace AudioDev
{
struct TestAccess;
}

namespace AudioDev::Smoothing
{
// One-pole glide towards a target; snaps to the target once rounding stalls it.
template <typename T>
class SmootherGeneric final
{
public:
    void init (double sr)
    {
        sampleRate = (T) sr;
        coefficient = timeMs == 0 ? T (1) : T (1) - std::exp (logTarget / (timeMs * T (0.001) * sampleRate));
        // previous must differ from current, or the first next() would snap.
        previous = current != 0 ? -current : T (1);
    }

    void configure (T newTimeMs)
    {
        logTarget = T (-4.605);
        timeMs = newTimeMs;
        coefficient = T (1) - std::exp (T (-4.605) / (timeMs * T (0.001) * sampleRate));
        current = 0;
        previous = 1;
    }

    T next (T target)
    {
        const T y = (target - current) * coefficient + current;
        if (y != previous)
        {
            previous = current;
            current = y;
        }
        else
        {
            previous = target;
            current = target;
        }
        return current;
    }

    // Whether next (target) would return target from now on.
    bool settledAt (T target) const { return std::isfinite (target) && current == target && previous == target; }

    // n calls of next (target), results unused.
    void skip (T target, int n)
    {
        if (n > 0 && settledAt (target))
        {
            // One step stores target in both, bit for bit (a -0 included).
            previous = target;
            current = target;
            return;
        }
        for (int i = 0; i < n; ++i)
            next (target);
    }

    T getCurrent() const { return current; }
    T getCoefficient() const { return coefficient; }
    T getTimeMs() const { return timeMs; }

private:
    friend struct AudioDev::TestAccess;

    T sampleRate = 44100;
    T timeMs = 500;
    T coefficient = 1;
    T current = 0;
    T previous = -1;
    T logTarget = T (-4.605); // ln of the 1 % left after timeMs
};
} // namespace AudioDev::Smoothing
