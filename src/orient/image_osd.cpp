// The image method's detector: Tesseract's OSD over a gray raster, one API
// object per thread (ended when the thread ends), with its messages discarded.
#include "orient/image_osd.hpp"

#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/osdetect.h>

namespace folvane {

namespace {

// Tesseract wants a few dozen characters; a smaller raster cannot have them.
constexpr int64_t k_min_side = 64;

bool has_model(const std::string& dir) {
    struct stat st;
    return !dir.empty() && stat((dir + "/osd.traineddata").c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

std::string find_model_dir() {
    if (const char* env = std::getenv("TESSDATA_PREFIX"); env && *env) {
        std::string p = env;
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        if (has_model(p)) return p;
        if (has_model(p + "/tessdata")) return p + "/tessdata";
    }
    for (const char* p : {"/usr/share/tesseract-ocr/5/tessdata",
                          "/usr/share/tesseract-ocr/4.00/tessdata", "/usr/share/tessdata",
                          "/usr/local/share/tessdata", "/usr/local/share/tesseract-ocr/tessdata"})
        if (has_model(p)) return p;
    return "";
}

class detector {
  public:
    ~detector() {
        if (api_) {
            api_->End();
            delete api_;
        }
    }
    // The ready API, made on first use; null when the model cannot be loaded.
    tesseract::TessBaseAPI* get() {
        if (tried_) return api_;
        tried_ = true;
        const char* dir = osd_model_dir();
        if (!*dir) return nullptr;
        auto* api = new tesseract::TessBaseAPI();
        // Tesseract's messages go to its debug_file, a parameter all its instances
        // share: it is set by the first Init only, and Inits run one at a time.
        static std::mutex init_mutex;
        static bool quiet = false;
        const std::vector<std::string> names = {"debug_file"}, values = {"/dev/null"};
        std::lock_guard<std::mutex> lock(init_mutex);
        const bool first = !quiet;
        quiet = true;
        if (api->Init(dir, "osd", tesseract::OEM_TESSERACT_ONLY, nullptr, 0,
                      first ? &names : nullptr, first ? &values : nullptr, false) != 0) {
            api->End();
            delete api;
            return nullptr;
        }
        api->SetPageSegMode(tesseract::PSM_OSD_ONLY);
        api_ = api;
        return api_;
    }

  private:
    tesseract::TessBaseAPI* api_ = nullptr;
    bool tried_ = false;
};

thread_local detector t_detector;

} // namespace

const char* osd_model_dir() {
    static const std::string dir = find_model_dir();
    return dir.c_str();
}

osd_answer detect_orientation(const gray_raster& r, int dpi) {
    osd_answer a;
    if (r.w < k_min_side || r.h < k_min_side || r.w > INT32_MAX / r.h) {
        a.why = "image is too small to judge";
        return a;
    }
    tesseract::TessBaseAPI* api = t_detector.get();
    if (!api) {
        a.why = "Tesseract's osd model is not installed";
        return a;
    }
    tesseract::OSResults osr;
    bool found = false;
    try {
        api->SetImage(r.px.data(), static_cast<int>(r.w), static_cast<int>(r.h), 1,
                      static_cast<int>(r.w));
        api->SetSourceResolution(dpi);
        found = api->DetectOS(&osr);
        api->Clear();
    } catch (const std::bad_alloc&) {
        api->Clear();
        throw;
    } catch (...) {
        api->Clear();
        a.why = "orientation detection failed";
        return a;
    }
    const int id = osr.best_result.orientation_id;
    if (!found || id < 0 || id > 3 || !(osr.best_result.oconfidence >= 0)) {
        a.why = "too little text in the image";
        return a;
    }
    // Tesseract's orientation ids 0..3 are the clockwise turns 0, 270, 180, 90
    // that make the text upright.
    static constexpr int turn_of_id[4] = {0, 270, 180, 90};
    a.ok = true;
    a.turn = turn_of_id[id];
    a.score = osr.best_result.oconfidence;
    for (int i = 0; i < 4; i++) a.evidence[turn_of_id[i] / 90] = osr.orientations[i];
    return a;
}

} // namespace folvane
