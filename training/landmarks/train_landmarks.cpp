// vela_train_landmarks: trains the 68-point landmark model (an ensemble of regression trees,
// dlib's shape-predictor trainer) from an image-list XML made by training/landmarks.py.
//
//   vela_train_landmarks [options] TRAIN.xml OUT.dat
//     --cascades N --trees N --depth N --oversampling N --nu X --pool N --splits N
//     --lambda X --threads N --test TEST.xml
//
// The XML is dlib's image-list format (one <image> per file, one <box> per face with its 68
// <part>s). Images are read as grey, as the library reads them. Prints the mean error over the
// distance between the outer eye corners on the training (and test) lists.
#include <dlib/data_io.h>
#include <dlib/image_processing.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Options {
    unsigned long cascades = 10, trees = 500, depth = 4, oversampling = 20, pool = 400, splits = 20, threads = 2;
    double nu = 0.1, lambda = 0.1;
    std::string test;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error("missing value for " + a);
            return argv[++i];
        };
        if (a == "--cascades") o.cascades = std::stoul(next());
        else if (a == "--trees") o.trees = std::stoul(next());
        else if (a == "--depth") o.depth = std::stoul(next());
        else if (a == "--oversampling") o.oversampling = std::stoul(next());
        else if (a == "--pool") o.pool = std::stoul(next());
        else if (a == "--splits") o.splits = std::stoul(next());
        else if (a == "--threads") o.threads = std::stoul(next());
        else if (a == "--nu") o.nu = std::stod(next());
        else if (a == "--lambda") o.lambda = std::stod(next());
        else if (a == "--test") o.test = next();
        else files.push_back(a);
    }
    if (files.size() != 2) {
        std::cerr << "usage: vela_train_landmarks [options] TRAIN.xml OUT.dat\n";
        return 2;
    }
    try {
        dlib::array<dlib::array2d<unsigned char>> images;
        std::vector<std::vector<dlib::full_object_detection>> shapes;
        dlib::load_image_dataset(images, shapes, files[0]);
        std::cerr << "training images: " << images.size() << "\n";

        dlib::shape_predictor_trainer trainer;
        trainer.set_cascade_depth(o.cascades);
        trainer.set_num_trees_per_cascade_level(o.trees);
        trainer.set_tree_depth(o.depth);
        trainer.set_oversampling_amount(o.oversampling);
        trainer.set_feature_pool_size(o.pool);
        trainer.set_num_test_splits(o.splits);
        trainer.set_nu(o.nu);
        trainer.set_lambda(o.lambda);
        trainer.set_num_threads(o.threads);
        trainer.be_verbose();
        const dlib::shape_predictor model = trainer.train(images, shapes);
        dlib::serialize(files[1]) << model;
        std::cout << "train error: " << dlib::test_shape_predictor(model, images, shapes) << "\n";
        if (!o.test.empty()) {
            dlib::array<dlib::array2d<unsigned char>> testImages;
            std::vector<std::vector<dlib::full_object_detection>> testShapes;
            dlib::load_image_dataset(testImages, testShapes, o.test);
            std::cout << "test error: " << dlib::test_shape_predictor(model, testImages, testShapes) << "\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "vela_train_landmarks: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
