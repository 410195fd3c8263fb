/*
 * Ramps a value toward its target in equal steps, one per getNextValue call. setTargetValue starts
 * from wherever currentValue stands and takes stepsToTarget calls, so that must be set first or
 * the value jumps.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <limits>

/** A linear smoother whose state is open, so that the engine can read a pitch slide under way and
    hand it to a looper's successor. Follows the framework's linear smoothing rules. */
template<typename FloatType, typename SmoothingType = juce::ValueSmoothingTypes::Linear>
struct PublicSmoothedValue
{
    static_assert (std::is_same_v<SmoothingType, juce::ValueSmoothingTypes::Linear>, "only linear smoothing is needed");

    FloatType currentValue = 0;
    FloatType target = 0;
    int countdown = 0;
    FloatType step = 0;
    int stepsToTarget = 0;

    FloatType getNextValue() noexcept
    {
        if (countdown <= 0)
            return target;

        --countdown;
        /* The last step lands on target itself, leaving no summed rounding error. */
        currentValue = countdown == 0 ? target : currentValue + step;
        return currentValue;
    }

    void setTargetValue (FloatType newValue) noexcept
    {
        /* Repeating the same target must not restart a ramp under way. */
        if (isApproximatelyTarget (newValue))
            return;

        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue (newValue);
            return;
        }

        target = newValue;
        countdown = stepsToTarget;
        /* From 0 to 1 with stepsToTarget 4, step is 0.25. */
        step = (target - currentValue) / (FloatType) countdown;
    }

    void setCurrentAndTargetValue (FloatType newValue) noexcept
    {
        currentValue = target = newValue;
        /* step goes stale here, but is unread while countdown is 0. */
        countdown = 0;
    }

    bool isApproximatelyTarget (FloatType value) const noexcept
    {
        /* Infinity against a finite value would pass the relative test below, as infinity <=
           infinity. */
        if (!(std::isfinite (value) && std::isfinite (target)))
            return value == target;

        const auto difference = std::abs (value - target);
        return difference <= std::numeric_limits<FloatType>::min() || difference <= juce::jmax (std::abs (value), std::abs (target)) * std::numeric_limits<FloatType>::epsilon();
    }
};
