# The CloudFormation stack readers: DescribeStacks, ListStackResources and
# the GetTemplate body as JSON.
velantra_fuzz_target(aws_cf_stack_reply_fuzz SOURCES aws_cf_stack_reply_fuzz.cc
                     DEPS kavix_cloud_connectors_aws_sdk)
velantra_fuzz_target(aws_stack_template_fuzz SOURCES aws_stack_template_fuzz.cc
                     DEPS kavix_cloud_connectors_aws_sdk util_base dep::jsoncpp)
