# EC2 DescribeInstanceStatus, DescribeSubnets and DescribeVolumes against
# moto through our client layer beside a boto3 loop (bench/aws_moto_bench.cc).
velantra_benchmark(aws_moto_bench SOURCES aws_moto_bench.cc DEPS kavix_cloud_connectors_aws_sdk open_util_qa)
