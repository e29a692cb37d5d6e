#pragma once

// The failure an export operation raises: one ExportProblem, which the controller shows.

#include "features/assistant_export/export_model.h"

#include <exception>

namespace kelmor {

class ExportFailure : public std::exception {
public:
    explicit ExportFailure(ExportProblem problem)
        : m_problem(problem)
    {
    }
    ExportProblem problem() const { return m_problem; }
    const char *what() const noexcept override { return "ExportFailure"; }

private:
    ExportProblem m_problem;
};

[[noreturn]] inline void raiseExportProblem(ExportProblem problem)
{
    throw ExportFailure(problem);
}

} // namespace kelmor
